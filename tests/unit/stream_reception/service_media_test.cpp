// The service's media path against the receiver's: clips that ffmpeg makes are read, packetised
// and SRTP-protected by the service code and must come back out of the reception building
// blocks unit for unit; and ffmpeg's own RTP packetiser must give the depacketiser back the
// clip's NAL units.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "annexb_reader.h"
#include "clip.h"
#include "demo_clip.h"
#include "media_timeline.h"
#include "obu_reader.h"
#include "opus_packet_reader.h"
#include "recording_sink.h"
#include "rtp_packetizer.h"
#include "srtp_sender.h"
#include "stream/av1_depacketizer.h"
#include "stream/h264_depacketizer.h"
#include "stream/interleaved_frame_header.h"
#include "stream/rtp_packet_rebuilder.h"
#include "stream/srtp_receive_session.h"
#include "stream/srtp_unprotect_step.h"
#include "test_media.h"

namespace quorix::stream {
namespace {

using service::Bytes;
using testing::RecordingVideoSink;

// Runs real clips through the service's reading, packetising and protection, then through the
// receiver's rebuild, unprotect and depacketise steps, and compares the units at the far end with
// those that went in. SrtpLink is the stretch between packetiser and depacketiser, and its two
// ends advance together, so payloads must be carried in sending order. Other tests check the Opus
// reader, the timeline that orders media for live and recorded playback, and the built-in demo
// clip. The last one replaces the service's packetiser with ffmpeg's, received on a UDP socket.
class SrtpEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(srtp_init(), srtp_err_status_ok); }
  void TearDown() override { srtp_shutdown(); }
};
const auto* const kSrtp = ::testing::AddGlobalTestEnvironment(new SrtpEnvironment);

// Sends payloads through the service's protection and the receiver's rebuild and unprotect.
class SrtpLink {
 public:
  // Both ends get the same key, SSRC and start index. A difference in any of them would make
  // unprotection fail from the first packet.
  explicit SrtpLink(std::uint64_t index) {
    for (std::size_t i = 0; i < key_.size(); ++i) key_[i] = static_cast<std::uint8_t>(0xA0 + i);
    sender_ = service::SrtpSender::Create(key_, kSsrc, service::kVideoTagBytes, index);
    SrtpKeyMaterial material{};
    std::copy(key_.begin(), key_.end(), material.begin());
    EXPECT_TRUE(
        receiver_.Create(SrtpMediaKind::kVideo, kSsrc, material, static_cast<std::int64_t>(index)));
  }

  // Returns the payload as the receiver sees it, or nothing if a step refuses the packet or the
  // timestamp or marker comes out changed. Each call uses up one packet index at the sender.
  std::optional<Bytes> Carry(const Bytes& payload, std::uint32_t ts, bool marker) {
    Bytes wire(8192);
    // Protect returns the number of bytes written. If that is 0 the wire is empty, which Rebuild
    // refuses as shorter than an RTP header.
    wire.resize(sender_->Protect(marker, 96, ts, payload, wire));
    // A protected packet has to fit in one interleaved frame, so the payload limit must leave room
    // for the RTP header and the tag.
    if (wire.size() > InterleavedFrameHeader::kMaxPacketBytes) return std::nullopt;
    auto rebuilt = rebuilder_.Rebuild(wire, 96, kSsrc);
    if (!rebuilt || rebuilt->rtp_timestamp != ts || rebuilt->marker != marker) return std::nullopt;
    auto out = UnprotectRebuiltPacket(receiver_, *rebuilt);
    if (!out) return std::nullopt;
    return Bytes(out->begin(), out->end());
  }

 private:
  static constexpr std::uint32_t kSsrc = 0xC0FFEE;
  std::array<std::uint8_t, service::kSrtpKeyMaterialBytes> key_{};
  std::unique_ptr<service::SrtpSender> sender_;
  SrtpReceiveSession receiver_;
  RtpPacketRebuilder rebuilder_;
};

// Puts the four-byte start code before a bare NAL unit, the form in which the depacketiser hands
// units on. The comparison then does not depend on the start codes used in the clip.
Bytes WithStartCode(const Bytes& nal) {
  Bytes out{0, 0, 0, 1};
  out.insert(out.end(), nal.begin(), nal.end());
  return out;
}

TEST(ServiceMediaTest, H264ClipRoundTripsThroughPacketiserSrtpAndDepacketiser) {
  const auto path = testing::H264Clip();
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make the H.264 clip";
  const Bytes stream = testing::ReadBytes(path);
  const auto access_units = service::GroupAccessUnits(service::SplitAnnexB(stream));
  ASSERT_EQ(access_units.size(), 50u);  // 2 s at 25 fps

  // Payload budgets that force FU-A for nearly every slice, and one that rarely needs it.
  for (std::size_t max_payload :
       {std::size_t{100}, std::size_t{1200}, service::kMaxRtpPayloadBytes}) {
    RecordingVideoSink sink;
    H264Depacketizer depacketizer(&sink);
    // From 0xFF00 there are 256 sequence numbers left, 65280 to 65535, so a 257th packet would be
    // the first with rollover counter 8.
    SrtpLink link((7ull << 16) | 0xFF00);  // crosses a rollover within the clip
    std::vector<testing::Unit> expected;
    std::size_t fragmented = 0;
    for (std::size_t a = 0; a < access_units.size(); ++a) {
      // One picture at 25 fps is 90000 / 25 = 3600 ticks. The start is 65536 ticks below the
      // 32-bit limit, so picture 18 is the last before the wrap and picture 19 gets 68400 - 65536
      // = 2864.
      const std::uint32_t ts = static_cast<std::uint32_t>(0xFFFF0000u + a * 3600);
      for (std::size_t n = 0; n < access_units[a].size(); ++n) {
        const Bytes& nal = access_units[a][n];
        const std::uint8_t type = nal[0] & 0x1F;
        // Slices (1 and 5) and parameter sets (7 and 8) must come out again. Other types are still
        // sent below and must be accepted, but no unit is expected for them.
        if (type == 1 || type == 5 || type == 7 || type == 8) {
          expected.push_back({WithStartCode(nal), ts, type, 0, video::MediaFrame::kVideo});
        }
        const auto payloads = service::PacketizeH264(nal, max_payload);
        fragmented += payloads.size() > 1;
        for (std::size_t p = 0; p < payloads.size(); ++p) {
          ASSERT_LE(payloads[p].size(), max_payload);
          // The marker belongs on the last payload of the last NAL unit in the access unit, so
          // both counters have to be at their end.
          const bool marker = n + 1 == access_units[a].size() && p + 1 == payloads.size();
          auto payload = link.Carry(payloads[p], ts, marker);
          ASSERT_TRUE(payload) << "access unit " << a;
          ASSERT_EQ(depacketizer.Push(*payload, ts), DepacketizeStatus::kAccepted);
        }
      }
    }
    if (max_payload == 100) EXPECT_GT(fragmented, 50u);
    // Checked with ASSERT because the loop below indexes both vectors by the same position.
    ASSERT_EQ(sink.units.size(), expected.size()) << max_payload;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(sink.units[i].bytes, expected[i].bytes) << "unit " << i;
      EXPECT_EQ(sink.units[i].rtp_timestamp, expected[i].rtp_timestamp) << "unit " << i;
      EXPECT_EQ(sink.units[i].nal_type, expected[i].nal_type) << "unit " << i;
    }
    EXPECT_EQ(sink.units.front().nal_type, 7);
  }
}

TEST(ServiceMediaTest, Av1ClipRoundTripsAndOpensWithItsSequenceHeader) {
  const auto path = testing::Av1Clip();
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make the AV1 clip";
  const auto obus = service::SplitObus(testing::ReadBytes(path));
  ASSERT_TRUE(obus);
  const auto temporal_units = service::GroupTemporalUnits(*obus);
  ASSERT_EQ(temporal_units.size(), 25u);

  for (std::size_t max_payload : {std::size_t{40}, std::size_t{1200}}) {
    RecordingVideoSink sink;
    Av1Depacketizer depacketizer(&sink);
    SrtpLink link(3);
    std::vector<Bytes> expected;
    bool seen_header = false;
    for (std::size_t t = 0; t < temporal_units.size(); ++t) {
      for (const Bytes& obu : temporal_units[t]) {
        // Once set, the flag stays set, so the expected list begins with the first sequence header
        // (OBU type 1) and holds every OBU after it. Earlier OBUs are sent too and must be
        // accepted.
        seen_header = seen_header || service::ObuType(obu) == 1;
        if (seen_header) expected.push_back(obu);
        for (const Bytes& p : service::PacketizeAv1(obu, max_payload)) {
          ASSERT_LE(p.size(), max_payload);
          auto payload = link.Carry(p, static_cast<std::uint32_t>(t * 3600), false);
          ASSERT_TRUE(payload);
          ASSERT_EQ(depacketizer.Push(*payload, static_cast<std::uint32_t>(t * 3600)),
                    DepacketizeStatus::kAccepted);
        }
      }
    }
    // The stream opens with a temporal delimiter, which is held back until the header.
    EXPECT_EQ(service::ObuType(temporal_units[0][0]), 2);
    std::vector<Bytes> got;
    for (const auto& u : sink.units) got.push_back(u.bytes);
    EXPECT_EQ(got, expected) << max_payload;
    // The header must be announced to the sink exactly once over the whole clip, and with the same
    // bytes as the OBU that opens the expected list.
    ASSERT_EQ(sink.sequence_headers.size(), 1u);
    const Bytes& first_header = expected.front();
    EXPECT_EQ(sink.sequence_headers[0], first_header);
  }
}

TEST(ServiceMediaTest, OpusPacketsFromOggAndFromOurPacketFileAgree) {
  const auto path = testing::OpusClip();
  ASSERT_FALSE(path.empty());
  const auto from_ogg = service::ReadOpusPackets(testing::ReadBytes(path));
  ASSERT_TRUE(from_ogg);
  ASSERT_GE(from_ogg->size(), 99u);  // 2 s of 20 ms packets (the encoder may add one)
  // 20 ms at Opus's 48 kHz clock is 960 samples.
  for (const auto& p : *from_ogg) EXPECT_EQ(p.samples, 960u);
  std::vector<Bytes> raw;
  for (const auto& p : *from_ogg) raw.push_back(p.bytes);
  const auto from_file = service::ReadOpusPackets(service::WriteOpusPacketFile(raw));
  ASSERT_TRUE(from_file);
  ASSERT_EQ(from_file->size(), raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) EXPECT_EQ((*from_file)[i].bytes, raw[i]);

  // Cut or foreign files are refused, not half read.
  Bytes cut = service::WriteOpusPacketFile(raw);
  // Three bytes less leaves the file ending before its last packet is complete.
  cut.resize(cut.size() - 3);
  EXPECT_FALSE(service::ReadOpusPackets(cut));
  EXPECT_FALSE(service::ReadOpusPackets(Bytes{'R', 'I', 'F', 'F', 0, 0}));
  Bytes ogg = testing::ReadBytes(path);
  ogg.resize(ogg.size() / 2);
  EXPECT_FALSE(service::ReadOpusPackets(ogg));
}

TEST(ServiceMediaTest, TimelineLoopsLiveContinuouslyAndCutsRecordingWindows) {
  std::string error;
  auto clip =
      service::LoadClip(testing::H264Clip().string(), testing::OpusClip().string(), 25, &error);
  ASSERT_TRUE(clip) << error;
  // 50 pictures of 3600 ticks are 180000 ticks, the 2 seconds of the clip on the 90 kHz clock.
  EXPECT_EQ(clip->period_ticks, 50u * 3600);

  // Live, joined 3.5 clip periods in: timestamps continue from the channel's start.
  auto live = service::MediaTimeline::Live(clip, 7 * 90000 / 2, 1000, 2000);
  std::uint64_t video_ts = 0, audio_ts = 0, last_ticks = 0;
  int video = 0, audio = 0;
  // At 25 pictures and 50 audio packets a second, 2000 items last about 26.7 seconds. That is some
  // 13 turns of the clip, with about 667 pictures and 1333 audio packets, so the steps checked
  // below also span the points where it loops.
  for (int i = 0; i < 2000; ++i) {
    auto item = live.Next();
    ASSERT_TRUE(item);
    // Audio and video come out merged in media time; equal times are allowed, going back is not.
    EXPECT_GE(item->media_ticks, last_ticks);
    last_ticks = item->media_ticks;
    if (item->video) {
      // The first picture has no predecessor to measure from, so the step is checked from the
      // second one on. Audio below works the same way.
      if (video++) EXPECT_EQ(item->rtp_timestamp - video_ts, 3600u);
      video_ts = item->rtp_timestamp;
    } else {
      if (audio++) EXPECT_EQ(item->rtp_timestamp - audio_ts, 960u);
      audio_ts = item->rtp_timestamp;
    }
  }
  EXPECT_GT(video, 600);
  EXPECT_GT(audio, 1200);

  // Joining live: back to the last IDR picture (one per 25 pictures), across the loop.
  EXPECT_EQ(clip->DecodableStartAtOrBefore(30 * 3600 + 100), 25u * 3600);
  EXPECT_EQ(clip->DecodableStartAtOrBefore(25 * 3600), 25u * 3600);
  // This is picture 74 counted through the loop. The IDR pictures around it are 50 and 75, so the
  // answer is picture 50, the start of the second turn.
  EXPECT_EQ(clip->DecodableStartAtOrBefore(50 * 3600 + 24 * 3600), 50u * 3600);
  EXPECT_EQ(clip->DecodableStartAtOrBefore(10), 0u);

  // A window of a 5-second recording made of the 2-second clip.
  auto window = service::MediaTimeline::Window(clip, 1000, 4000, 5000);
  const auto r = window.ranges();
  // The window runs from 1 s to 4 s with the end left out. The last picture starts at 360000 -
  // 3600 = 356400, and the last audio packet at 192000 - 960 = 191040 on the 48 kHz clock.
  EXPECT_EQ(r.video_first, 90000);
  EXPECT_EQ(r.video_last, 4 * 90000 - 3600);
  EXPECT_EQ(r.audio_first, 48000);
  EXPECT_EQ(r.audio_last, 4 * 48000 - 960);
  std::int64_t first_v = -1, last_v = -1, first_a = -1, last_a = -1;
  int items = 0;
  while (auto item = window.Next()) {
    ++items;
    // The references choose which pair of variables this item updates. A value of -1 means that
    // nothing of that kind has come yet.
    auto& first = item->video ? first_v : first_a;
    auto& last = item->video ? last_v : last_a;
    if (first < 0) first = item->rtp_timestamp;
    last = item->rtp_timestamp;
  }
  EXPECT_EQ(first_v, r.video_first);
  EXPECT_EQ(last_v, r.video_last);
  EXPECT_EQ(first_a, r.audio_first);
  EXPECT_EQ(last_a, r.audio_last);
  // Three seconds hold 3 * 25 = 75 pictures and 3 * 50 = 150 audio packets.
  EXPECT_EQ(items, 75 + 150);
  // Past the recording's end nothing is sent.
  auto beyond = service::MediaTimeline::Window(clip, 5000, 9000, 5000);
  EXPECT_FALSE(beyond.Next());
}

TEST(ServiceMediaTest, BuiltInDemoClipIsAFourSecondLoopThatFfmpegDecodes) {
  std::string error;
  auto clip = service::MakeDemoClip(&error);
  ASSERT_TRUE(clip) << error;
  ASSERT_EQ(clip->video.size(), 100u);
  EXPECT_EQ(clip->period_ticks, 4u * 90000);
  // 200 packets of 960 samples are 192000 samples, or 4 seconds at 48 kHz. Audio and video
  // therefore have the same length and stay together when the clip loops.
  ASSERT_EQ(clip->audio.size(), 200u);
  for (const auto& p : clip->audio) EXPECT_EQ(p.samples, 960u);
  EXPECT_FALSE(clip->sps.empty());
  EXPECT_FALSE(clip->pps.empty());
  // An IDR picture every 25 pictures, so a joining player waits at most a second.
  for (std::size_t a = 0; a < clip->video.size(); ++a) {
    bool idr = false;
    for (const Bytes& nal : clip->video[a]) idr = idr || (nal[0] & 0x1F) == 5;
    EXPECT_EQ(idr, a % 25 == 0) << a;
  }
  // The clip holds bare NAL units, so start codes are put back to give ffmpeg a raw H.264 stream
  // it can split.
  Bytes annexb;
  for (const auto& au : clip->video) {
    for (const Bytes& nal : au) {
      annexb.insert(annexb.end(), {0, 0, 0, 1});
      annexb.insert(annexb.end(), nal.begin(), nal.end());
    }
  }
  // The process id in the name keeps test processes running side by side from overwriting each
  // other's files.
  const auto path = testing::MediaDir() / ("demo-" + std::to_string(::getpid()) + ".h264");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before ffmpeg opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(annexb.data()), annexb.size());
  const auto frames = testing::MediaDir() / ("demo-" + std::to_string(::getpid()) + ".txt");
  EXPECT_TRUE(testing::RunFfmpeg("-xerror -f h264 -i " + path.string() + " -f framemd5 " +
                                 frames.string()));
  std::ifstream list(frames);
  int decoded = 0;
  // framemd5 writes one line for each frame and starts its header lines with '#', so the remaining
  // lines count the decoded pictures.
  for (std::string line; std::getline(list, line);) decoded += !line.empty() && line[0] != '#';
  EXPECT_EQ(decoded, 100);
  std::filesystem::remove(path);
  std::filesystem::remove(frames);
}

// ffmpeg's own RTP packetiser (single NAL units and FU-A; SEI and parameter sets removed so
// that it has nothing small to aggregate) on a loopback UDP socket.
TEST(ServiceMediaTest, FfmpegRtpPacketsGiveBackTheClipsNalUnits) {
  const auto path = testing::H264Clip();
  ASSERT_FALSE(path.empty());
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  // Asks for 8 MiB so that a burst from ffmpeg can wait in the socket. The system may grant less,
  // and the sequence check further down shows whether a datagram was lost.
  const int buffer = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  // The socket was bound to port 0, so the system chose the port, and it has to be read back
  // before ffmpeg can be told where to send.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  const int port = ntohs(address.sin_port);

  std::vector<Bytes> packets;
  std::atomic<bool> ffmpeg_done{false};
  // Only this thread touches the packet list until it is joined; the test reads the list after
  // that, so no lock is needed.
  std::thread reader([&] {
    // Loopback datagrams are queued by the time ffmpeg exits, so once it has exited an empty
    // socket means everything has been read.
    Bytes datagram(65536);
    while (true) {
      pollfd p{fd, POLLIN, 0};
      // The flag has to be read before the poll. Read afterwards, it could become true just after
      // an empty poll, and datagrams that arrived in between would be left unread.
      const bool done = ffmpeg_done.load();
      if (poll(&p, 1, 100) <= 0) {
        if (done) break;
        continue;
      }
      const ssize_t n = recv(fd, datagram.data(), datagram.size(), 0);
      if (n <= 0) break;
      packets.emplace_back(datagram.begin(), datagram.begin() + n);
    }
  });
  const bool ran = testing::RunFfmpeg("-i " + path.string() +
                                      " -c:v copy -bsf:v \"filter_units=remove_types=6|7|8\" "
                                      "-pkt_size 1000 -f rtp rtp://127.0.0.1:" +
                                      std::to_string(port) + " > /dev/null");
  // The flag lets the reader finish, and the socket is closed only after the join because the
  // reader still uses it. The result is asserted last: returning early with the thread unjoined
  // would end the whole program.
  ffmpeg_done.store(true);
  reader.join();
  close(fd);
  ASSERT_TRUE(ran);

  std::vector<Bytes> expected;
  for (const Bytes& nal : service::SplitAnnexB(testing::ReadBytes(path))) {
    const std::uint8_t type = nal[0] & 0x1F;
    // Only slices are expected, to match the filter that took types 6, 7 and 8 out of ffmpeg's
    // output.
    if (type == 1 || type == 5) expected.push_back(WithStartCode(nal));
  }
  ASSERT_EQ(expected.size(), 50u);

  RecordingVideoSink sink;
  H264Depacketizer depacketizer(&sink);
  ASSERT_FALSE(packets.empty());
  // An RTP sender may start at any sequence number, so counting begins at the first packet's. The
  // 16-bit counter wraps from 65535 to 0 as the field does.
  std::uint16_t sequence = static_cast<std::uint16_t>((packets[0][2] << 8) | packets[0][3]);
  std::size_t fragmented = 0;
  for (const Bytes& packet : packets) {
    ASSERT_GE(packet.size(), 13u);
    ASSERT_EQ((packet[2] << 8) | packet[3], sequence++) << "a datagram was lost";
    const std::uint32_t ts =
        (std::uint32_t{packet[4]} << 24) | (packet[5] << 16) | (packet[6] << 8) | packet[7];
    // Type 28 in the low five bits of the first payload byte marks an FU-A fragment.
    fragmented += (packet[12] & 0x1F) == 28;
    ASSERT_EQ(depacketizer.Push(std::span<const std::uint8_t>(packet).subspan(12), ts),
              DepacketizeStatus::kAccepted);
  }
  EXPECT_GT(fragmented, 0u);
  std::vector<Bytes> got;
  for (const auto& u : sink.units) got.push_back(u.bytes);
  EXPECT_EQ(got, expected);
  for (std::size_t i = 1; i < sink.units.size(); ++i) {
    // The subtraction is unsigned 32-bit, so the step is 3600 even where the timestamp wraps.
    EXPECT_EQ(sink.units[i].rtp_timestamp - sink.units[i - 1].rtp_timestamp, 3600u) << i;
  }
}

}  // namespace
}  // namespace quorix::stream
