// The reference service over real TCP on loopback: a small client in the test signs and sends a
// request, reads the two replies, sets up SRTP from the description and receives the media with
// the reception building blocks. Also every refusal and fault the service offers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <map>
#include <sstream>

#include <json-parser/json.h>

#include "annexb_reader.h"
#include "clip.h"
#include "obu_reader.h"
#include "quorix_build_settings.h"
#include "recording_sink.h"
#include "service_server.h"
#include "srtp_sender.h"
#include "stream/audio_depacketizer.h"
#include "stream/av1_depacketizer.h"
#include "stream/h264_depacketizer.h"
#include "stream/interleaved_frame_header.h"
#include "stream/media_setup.h"
#include "stream/request_payload.h"
#include "stream/rtp_packet_rebuilder.h"
#include "stream/session_description.h"
#include "stream/session_replies.h"
#include "stream/session_request.h"
#include "stream/srtp_unprotect_step.h"
#include "test_media.h"

namespace quorix::stream {
namespace {

using service::Bytes;

// Keeps libsrtp initialised for the whole test process: googletest runs SetUp before the first
// test and TearDown after the last. Every SRTP session created by the service or by the receiving
// side of a test therefore lies between the two calls.
class SrtpEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(srtp_init(), srtp_err_status_ok); }
  void TearDown() override { srtp_shutdown(); }
};
// Registration happens during static initialisation, before the tests are run. Googletest takes
// ownership of the environment and deletes it, so nothing here may delete it.
const auto* const kSrtp = ::testing::AddGlobalTestEnvironment(new SrtpEnvironment);

// Wall-clock time, not a steady clock, because the service compares the request's timestamp with
// the present: one an hour old is refused with 408.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct RequestFields {
  std::string key = "demo-key";
  std::string secret = "demo-secret";
  std::string stream_id = "demo";
  std::string playback_id;  // set: a playback request
  std::int64_t start_ms = 0, end_ms = 0;
  // Evaluated anew for each object, so a request carries the time its fields were created, not the
  // time it is sent. Fields kept for long before sending would go stale.
  std::int64_t timestamp_ms = NowMs();
  // The default matches the build's own key. Overriding it is how a test produces a request whose
  // signature the service must refuse.
  std::string signing_key = settings::kSigningKey;
};

// The request as the player builds it: the library's payload formatter and SessionRequest.
Bytes BuildRequest(const RequestFields& f) {
  // The two modes fill different members: a non-empty playback_id selects playback and leaves
  // stream_id unset, otherwise the start and end values are ignored.
  PayloadFields fields;
  fields.operating_system_name = "Linux";
  fields.operating_system_version = "6.1";
  fields.device_id = "test-device";
  fields.secret_key = f.secret;
  fields.timestamp_ms = f.timestamp_ms;
  if (f.playback_id.empty()) {
    fields.mode = kSessionModeLive;
    fields.stream_id = f.stream_id;
  } else {
    fields.mode = kSessionModePlayback;
    fields.playback_id = f.playback_id;
    // The start operator depends on the value: a start of 0 goes out with 5, a start of 1000 with
    // 3. The end operator is 6 in both cases.
    fields.start_operator = f.start_ms == 0 ? 5 : 3;
    fields.start_value_ms = f.start_ms;
    fields.end_operator = 6;
    fields.end_value_ms = f.end_ms;
  }
  std::vector<char> payload(kPayloadBufferSize);
  // n is the length actually used; the buffer is larger, so only its first n characters go into
  // the request. The checks here are EXPECT because googletest's ASSERT macros need a function
  // returning void.
  const std::size_t n = FormatPayload(fields, payload);
  EXPECT_GT(n, 0u);
  RequestSecrets secrets;
  secrets.signing_key = f.signing_key;
  SessionRequest request(secrets);
  EXPECT_TRUE(request.DeriveCipherKey());
  EXPECT_EQ(request.Build({payload.data(), n}, f.key), RequestStatus::kReady);
  // The wire bytes are copied into the result because the request object ends with this function.
  return Bytes(request.wire().begin(), request.wire().end());
}

// A blocking TCP client that owns one socket for its lifetime. Pass it by reference: a copy would
// hold the same descriptor and close it a second time.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // The outcome is stored for the test to check, since a constructor cannot use ASSERT. Success
    // only means that the TCP handshake completed, not that the service has agreed to serve the
    // connection.
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }
  bool Send(const Bytes& b) {
    // MSG_NOSIGNAL turns a write to a connection the service has closed into an error return
    // instead of a SIGPIPE that would kill the test process. A partial send counts as failure.
    return send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
  }

  // Exactly n bytes, or nothing when the service closes first (generous 20 s bound).
  std::optional<Bytes> Read(std::size_t n) {
    Bytes out(n);
    std::size_t got = 0;
    // TCP may deliver a message in pieces of any size, so the loop collects them until n bytes are
    // there. With n = 0 it returns an empty result without touching the socket.
    while (got < n) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 seconds apply to each wait, not to the whole read. Timeout, close and socket error
      // all give nothing, and bytes already collected are dropped.
      if (poll(&p, 1, 20000) <= 0) return std::nullopt;
      const ssize_t k = recv(fd_, out.data() + got, n - got, 0);
      if (k <= 0) return std::nullopt;
      got += static_cast<std::size_t>(k);
    }
    return out;
  }
  // A length-prefixed reply; `*claimed` gets the length field.
  std::optional<std::string> ReadReply(std::uint32_t* claimed = nullptr) {
    auto prefix = Read(4);
    if (!prefix) return std::nullopt;
    // The prefix is big-endian. For example 00 00 20 01 gives 0x20 * 256 + 1 = 8193.
    const std::uint32_t n = (std::uint32_t{(*prefix)[0]} << 24) | ((*prefix)[1] << 16) |
                            ((*prefix)[2] << 8) | (*prefix)[3];
    // Stored before the limit is checked, so a test can see a claimed length of 8193 even though
    // the reply itself is refused.
    if (claimed) *claimed = n;
    // Same limit as the one the tests expect of the service for requests. The body is left unread,
    // so the connection cannot be used for further replies after this.
    if (n > 8192) return std::nullopt;
    auto text = Read(n);
    if (!text) return std::nullopt;
    return std::string(text->begin(), text->end());
  }
  // Reads whatever is still coming; true when the service then closes the connection.
  bool Closed() {
    // recv reports the close only after all queued bytes are consumed, so the data is read and
    // thrown away first. Twenty seconds of silence means the connection is still open and gives
    // false.
    std::uint8_t b[4096];
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return false;
      const ssize_t k = recv(fd_, b, sizeof b, 0);
      if (k == 0) return true;
      // A reset also counts as a close: TCP sends one when a socket is closed while bytes from the
      // client are still unread, as can happen after a refused request.
      if (k < 0) return errno == ECONNRESET;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The members of a JSON object that the tests look at.
struct ParsedReply {
  // True only when the text parses and its top level is an object. An error_code of 0 means that
  // no error object with a code was found.
  bool json = false;
  int error_code = 0;
  std::string sdp;
};
// Never fails outright: text that is not JSON gives the default ParsedReply, which the fault tests
// rely on to recognise a non-JSON reply.
ParsedReply ParseReply(const std::string& text) {
  ParsedReply r;
  json_value* v = json_parse(text.data(), text.size());
  if (!v) return r;
  r.json = v->type == json_object;
  if (r.json) {
    for (unsigned i = 0; i < v->u.object.length; ++i) {
      const auto& m = v->u.object.values[i];
      if (!std::strcmp(m.name, "sdp") && m.value->type == json_string)
        r.sdp.assign(m.value->u.string.ptr, m.value->u.string.length);
      if (!std::strcmp(m.name, "error") && m.value->type == json_object) {
        for (unsigned k = 0; k < m.value->u.object.length; ++k) {
          if (!std::strcmp(m.value->u.object.values[k].name, "code"))
            r.error_code = static_cast<int>(m.value->u.object.values[k].value->u.integer);
        }
      }
    }
  }
  // Frees the whole tree, including the strings it points to. The result stays valid because sdp
  // was copied with assign, using the stored length.
  json_value_free(v);
  return r;
}

// The description reply as the player takes it: the library's extraction, parse and SRTP setup.
struct Description {
  SessionDescription parsed;
  StreamDescriptor audio, video;
  MediaReadiness ready;
  // The channel number of an interleaved frame is the index into the media list. There is no range
  // check here, so Receive compares the channel with media_count first.
  const MediaRecord& record(std::size_t channel) const { return parsed.media[channel]; }
  std::string type(std::size_t channel) const {
    return parsed.media[channel].media_type == kMediaTypeVideo ? "video" : "audio";
  }
};

// Runs the three steps in order, each on the output of the one before. False means extraction or
// parsing failed, and then ready has not been set. A media setup that fails still returns true; it
// shows only in ready, which Receive asserts.
bool ParseDescription(const std::string& reply, Description* d) {
  std::vector<char> text(kDescriptionBufferSize);
  std::size_t length = 0;
  // Extraction reports the length separately from the buffer, and only that many characters are
  // handed to the parser.
  if (ExtractDescription({reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()}, text,
                         length) != DescriptionExtract::kFound) {
    return false;
  }
  if (ParseSessionDescription({text.data(), length}, stream::DescriptionSecrets{}, d->parsed) !=
      DescriptionParse::kOk) {
    return false;
  }
  d->ready = SetUpMedia(d->parsed, true, d->audio, d->video);
  return true;
}

// What a reception of one connection produced.
struct Received {
  testing::RecordingVideoSink video;
  testing::RecordingAudioSink audio;
  // Counts frames whose payload was obtained, whatever the depacketiser then makes of it. Packets
  // that could not be rebuilt, and the frame that ends the loop, are not included.
  int frames = 0;
  std::string ended;  // why the loop ended
};

// Reads frames until something ends the connection and records the reason in r->ended. It returns
// void so that ASSERT can be used; a failed ASSERT leaves only this function, and the caller then
// sees an empty reason.
void Receive(Client& client, Description& d, Received* r) {
  ASSERT_TRUE(d.ready.video_ready && d.ready.audio_ready);
  // These live outside the loop because a unit may be spread over several packets: the partly
  // assembled unit has to survive from one frame to the next.
  H264Depacketizer h264(&r->video);
  Av1Depacketizer av1(&r->video);
  AudioDepacketizer audio(&r->audio);
  RtpPacketRebuilder rebuilder;
  while (true) {
    auto header_bytes = client.Read(4);
    // An end at a frame boundary is the normal one. Once a header has been read, a missing packet
    // gives a different reason, so a frame cut in the middle can be told apart.
    if (!header_bytes) return void(r->ended = "closed");
    auto header =
        InterleavedFrameHeader::Parse(std::span<const std::uint8_t, 4>(header_bytes->data(), 4));
    // Must come before the media record is looked up, as the channel indexes the list. With two
    // media, channel 2 or above ends the reception here.
    if (!header || header->channel >= d.parsed.media_count)
      return void(r->ended = "bad frame header");
    auto packet = client.Read(header->length);
    if (!packet) return void(r->ended = "closed in a frame");
    const MediaRecord& m = d.record(header->channel);
    const bool video = m.media_type == kMediaTypeVideo;
    StreamDescriptor& descriptor = video ? d.video : d.audio;
    // The payload type and SSRC come from the description, not from the frame. A packet that
    // cannot be rebuilt is passed over without ending the reception.
    auto rebuilt = rebuilder.Rebuild(*packet, m.payload_type, descriptor.ssrc);
    if (!rebuilt) continue;
    // As the frame loop does: video is unprotected only under the 80-bit suite.
    std::optional<std::span<const std::uint8_t>> payload;
    // Audio always goes through SRTP. Video whose suite is, for instance, AES_CM_128_HMAC_SHA1_32
    // is taken as plain RTP instead.
    if (video && !IsProtectedVideoSuite(m.crypto_suite.data())) {
      payload = PlainPayload(*rebuilt);
    } else {
      payload = UnprotectRebuiltPacket(descriptor.srtp, *rebuilt);
    }
    if (!payload) return void(r->ended = "unprotect failed");
    ++r->frames;
    const bool is_av1 = std::strcmp(m.encoding_name.data(), "AV1") == 0;
    const auto status = !video   ? audio.Push(*payload, rebuilt->rtp_timestamp)
                        : is_av1 ? av1.Push(*payload, rebuilt->rtp_timestamp)
                                 : h264.Push(*payload, rebuilt->rtp_timestamp);
    // Other statuses, such as a packet the depacketiser does not accept, let the loop go on; only
    // this one stops it.
    if (status == DepacketizeStatus::kEndReception) return void(r->ended = "end reception");
  }
}

class ServiceSessionTest : public ::testing::Test {
 protected:
  // Can be called repeatedly in one test, each call replacing the server. A clip already in clip_
  // is kept, so loops load it once and a test can put in its own clip beforehand.
  void StartService(service::ServiceConfig config) {
    std::string error;
    if (!clip_) {
      clip_ =
          service::LoadClip(testing::H264Clip().string(), testing::OpusClip().string(), 25, &error);
      ASSERT_TRUE(clip_) << error;
    }
    // Port 0 lets the system pick a free port, so tests do not collide with each other or with a
    // running service. Clients must ask server_->port() for the real one.
    config.port = 0;
    // The configuration is moved away here, so the loops below take the ids from
    // server_->config(). All clips are added before Start.
    server_ = std::make_unique<service::ServiceServer>(std::move(config));
    server_->set_log({});
    for (const auto& e : server_->config().streams) server_->AddClip(e.id, clip_);
    for (const auto& e : server_->config().playbacks) server_->AddClip(e.id, clip_);
    ASSERT_TRUE(server_->Start(true, &error)) << error;
  }
  static service::ServiceConfig Config() {
    service::ServiceConfig c = service::ServiceConfig::Default();
    c.playbacks[0].duration_ms = 5000;
    return c;
  }
  // Sends a request and reads the status reply.
  std::optional<std::string> Ask(Client& client, const RequestFields& f) {
    // Leaves the connection positioned after the status reply. On an accepted request the
    // description reply comes next, and the caller reads it with ReadReply.
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(client.Send(BuildRequest(f)));
    return client.ReadReply();
  }

  std::shared_ptr<const service::Clip> clip_;
  std::unique_ptr<service::ServiceServer> server_;
};

// The clip's NAL units the receiver passes on, in order, looped: units of a live reception
// must be a contiguous run of this list.
std::vector<Bytes> PassedNalUnits(const service::Clip& clip) {
  std::vector<Bytes> out;
  for (const auto& au : clip.video) {
    for (const Bytes& nal : au) {
      const std::uint8_t t = nal[0] & 0x1F;
      // The low five bits of the first byte are the NAL unit type: 1 is a non-IDR slice, 5 an IDR
      // slice, 7 an SPS and 8 a PPS. So 0x65 is kept as type 5, while an access unit delimiter
      // 0x09 is left out.
      if (t == 1 || t == 5 || t == 7 || t == 8) {
        // The depacketiser puts a four-byte start code before each unit it delivers, so the
        // expected units need one to compare equal.
        Bytes u{0, 0, 0, 1};
        u.insert(u.end(), nal.begin(), nal.end());
        out.push_back(u);
      }
    }
  }
  return out;
}

TEST_F(ServiceSessionTest, LiveStreamArrivesDecryptedInClipOrderAcrossAPacketIndexRollover) {
  service::ServiceConfig config = Config();
  // 0xFFC0 is 65472, and 65536 - 65472 = 64. Of the 240 frames on two tracks, at least one track
  // carries 120, so it must cross the rollover. A receiver that lost count there would fail to
  // unprotect the next packet.
  config.initial_packet_index = (2ull << 16) | 0xFFC0;  // 64 packets before a rollover
  // A live stream loops its clip, so this is what makes the reception end, and at a known number
  // of frames.
  config.streams[0].faults.close_after_frames = 240;
  // Values other than zero show that the settings really reach the description. Mirroring is set
  // on one axis only, so a mix-up of the two would be noticed.
  config.streams[0].orientation = 1;
  config.streams[0].rotate = 90;
  config.streams[0].mirror_horizontal = 1;
  StartService(config);
  Client client(server_->port());
  auto status = Ask(client, {});
  ASSERT_TRUE(status);
  const ParsedReply s = ParseReply(*status);
  EXPECT_TRUE(s.json);
  EXPECT_EQ(s.error_code, 0);
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  const ParsedReply description = ParseReply(*reply);
  ASSERT_FALSE(description.sdp.empty());
  Description d;
  ASSERT_TRUE(ParseDescription(*reply, &d)) << description.sdp;
  const SessionDescription& p = d.parsed;
  EXPECT_EQ(p.mode, 0);
  ASSERT_EQ(p.media_count, 2u);
  EXPECT_EQ(p.media[0].media_type, kMediaTypeVideo);
  EXPECT_STREQ(p.media[0].encoding_name.data(), "H264");
  EXPECT_EQ(p.media[0].clock_rate, 90000);
  EXPECT_STREQ(p.media[0].crypto_suite.data(), "AES_CM_128_HMAC_SHA1_80");
  EXPECT_EQ(p.media[1].media_type, kMediaTypeAudio);
  EXPECT_STREQ(p.media[1].encoding_name.data(), "opus");
  EXPECT_EQ(p.media[1].channels, 2);
  EXPECT_EQ(p.media[0].initial_packet_index,
            static_cast<std::int64_t>(config.initial_packet_index));
  EXPECT_EQ(p.media[1].initial_packet_index,
            static_cast<std::int64_t>(config.initial_packet_index));
  EXPECT_EQ(p.orientation, 1);
  EXPECT_EQ(p.rotation, 90);
  EXPECT_EQ(p.mirror_horizontal, 1);
  EXPECT_EQ(p.mirror_vertical, 0);
  // The parameter sets arrive as the clip has them, behind a start code.
  ASSERT_GT(p.sequence_parameter_set.size, 4u);
  // The first four bytes are the start code, which the clip's own copy lacks. The size check above
  // keeps this range from running backwards.
  EXPECT_EQ(Bytes(p.sequence_parameter_set.bytes.begin() + 4,
                  p.sequence_parameter_set.bytes.begin() + p.sequence_parameter_set.size),
            clip_->sps);
  EXPECT_EQ(Bytes(p.picture_parameter_set.bytes.begin() + 4,
                  p.picture_parameter_set.bytes.begin() + p.picture_parameter_set.size),
            clip_->pps);

  Received r;
  Receive(client, d, &r);
  EXPECT_EQ(r.ended, "closed");
  EXPECT_EQ(r.frames, 240);

  // Video: a contiguous run of the looped clip's units, each access unit on one timestamp that
  // steps by 3600.
  const auto passed = PassedNalUnits(*clip_);
  ASSERT_FALSE(r.video.units.empty());
  // Parameter sets repeat every GOP, so the run may start at any of their occurrences.
  auto run_matches = [&](std::size_t at) {
    for (std::size_t i = 0; i < r.video.units.size(); ++i) {
      // The index wraps because the stream may pass the clip's end. With 60 units and a start at
      // 58, the received unit 3 is compared with (58 + 3) % 60 = 1.
      if (r.video.units[i].bytes != passed[(at + i) % passed.size()]) return false;
    }
    return true;
  };
  bool found = false;
  // Tries each unit as the start and stops at the first that fits the whole run, since the same
  // parameter sets can occur at several places.
  for (std::size_t at = 0; at < passed.size() && !found; ++at) found = run_matches(at);
  EXPECT_TRUE(found) << "the video units are not a contiguous run of the clip";
  // The connection starts where a decoder can: parameter sets, then the IDR picture.
  ASSERT_GE(r.video.units.size(), 3u);
  EXPECT_EQ(r.video.units[0].nal_type, 7);
  EXPECT_EQ(r.video.units[1].nal_type, 8);
  EXPECT_EQ(r.video.units[2].nal_type, 5);
  for (std::size_t i = 1; i < r.video.units.size(); ++i) {
    // Unsigned subtraction gives the right step even if the timestamp wraps past 2^32. The 90 kHz
    // clock at 25 pictures a second gives 90000 / 25 = 3600; a step of 0 means another unit of the
    // same picture.
    const std::uint32_t step = r.video.units[i].rtp_timestamp - r.video.units[i - 1].rtp_timestamp;
    EXPECT_TRUE(step == 0 || step == 3600) << i << " " << step;
  }
  // Audio: the clip's packets in order, 960 samples apart.
  ASSERT_GT(r.audio.units.size(), 10u);
  for (std::size_t i = 1; i < r.audio.units.size(); ++i) {
    // 960 samples at 48 kHz are 20 ms, the length of one audio packet.
    EXPECT_EQ(r.audio.units[i].rtp_timestamp - r.audio.units[i - 1].rtp_timestamp, 960u);
  }
}

TEST_F(ServiceSessionTest, RecordingWindowIsSentWholeThenTheConnectionCloses) {
  StartService(Config());
  Client client(server_->port());
  RequestFields f;
  f.playback_id = "demorecording";
  f.start_ms = 1000;
  f.end_ms = 3000;
  ASSERT_TRUE(Ask(client, f));
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  Description d;
  ASSERT_TRUE(ParseDescription(*reply, &d));
  const SessionDescription& p = d.parsed;
  EXPECT_EQ(p.mode, 1);
  EXPECT_EQ(p.duration_ms, 5000);
  EXPECT_EQ(p.audio_presentation_start, 48000);
  EXPECT_EQ(p.video_presentation_start, 90000);
  EXPECT_EQ(p.audio_range_start, 48000);
  EXPECT_EQ(p.video_range_start, 90000);
  // The range ends at the last packet that starts inside the window, not at the window's end.
  // Audio: (3000 - 20) ms * 48 = 143040. Video: (3000 - 40) ms * 90 = 266400.
  EXPECT_EQ(p.audio_range_end, 143040);
  EXPECT_EQ(p.video_range_end, 266400);
  Received r;
  Receive(client, d, &r);
  EXPECT_EQ(r.ended, "closed");
  // Two seconds of 20 ms packets: (143040 - 48000) / 960 + 1 = 100.
  ASSERT_EQ(r.audio.units.size(), 100u);
  EXPECT_EQ(r.audio.units.front().rtp_timestamp, 48000u);
  EXPECT_EQ(r.audio.units.back().rtp_timestamp, 143040u);
  ASSERT_FALSE(r.video.units.empty());
  EXPECT_EQ(r.video.units.back().rtp_timestamp, 266400u);
  EXPECT_EQ(r.video.units.front().nal_type, 7);  // the window starts on the clip's second GOP
}

TEST_F(ServiceSessionTest, Av1RecordingArrivesAsTheClipsObusOpenedByItsSequenceHeader) {
  std::string error;
  // Loaded before StartService, which would otherwise fill clip_ with the H.264 clip.
  clip_ = service::LoadClip(testing::Av1Clip().string(), testing::OpusClip().string(), 25, &error);
  ASSERT_TRUE(clip_) << error;
  StartService(Config());
  Client client(server_->port());
  RequestFields f;
  f.playback_id = "demorecording";
  f.end_ms = 1000;  // exactly the clip's one second
  ASSERT_TRUE(Ask(client, f));
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  Description d;
  ASSERT_TRUE(ParseDescription(*reply, &d));
  EXPECT_STREQ(d.parsed.media[0].encoding_name.data(), "AV1");
  EXPECT_EQ(d.parsed.sequence_parameter_set.size, 0u);  // no H.264 parameter sets for AV1
  Received r;
  Receive(client, d, &r);
  EXPECT_EQ(r.ended, "closed");
  std::vector<Bytes> expected;
  for (const auto& tu : clip_->video) {
    for (const Bytes& obu : tu) {
      // Skips everything before the first sequence header (OBU type 1). Once that one is stored
      // the list is no longer empty, and each later OBU is taken whatever its type.
      if (!expected.empty() || service::ObuType(obu) == 1) expected.push_back(obu);
    }
  }
  std::vector<Bytes> got;
  for (const auto& u : r.video.units) got.push_back(u.bytes);
  EXPECT_EQ(got, expected);
  ASSERT_EQ(r.video.sequence_headers.size(), 1u);
  EXPECT_EQ(r.video.sequence_headers[0], expected.front());
  EXPECT_EQ(r.audio.units.size(), 50u);
}

TEST_F(ServiceSessionTest, VideoUnderAnotherSuiteTravelsAsPlainRtp) {
  service::ServiceConfig config = Config();
  config.playbacks[0].video_suite = "AES_CM_128_HMAC_SHA1_32";
  StartService(config);
  Client client(server_->port());
  RequestFields f;
  f.playback_id = "demorecording";
  f.end_ms = 2000;
  ASSERT_TRUE(Ask(client, f));
  auto reply = client.ReadReply();
  ASSERT_TRUE(reply);
  Description d;
  ASSERT_TRUE(ParseDescription(*reply, &d));
  EXPECT_STREQ(d.parsed.media[0].crypto_suite.data(), "AES_CM_128_HMAC_SHA1_32");
  // With this suite no SRTP session is set up for video, although media setup still reports the
  // video as ready.
  EXPECT_FALSE(d.video.srtp.active());
  Received r;
  Receive(client, d, &r);
  EXPECT_EQ(r.ended, "closed");
  const auto passed = PassedNalUnits(*clip_);
  std::vector<Bytes> got;
  for (const auto& u : r.video.units) got.push_back(u.bytes);
  EXPECT_EQ(got, passed);  // the whole clip, its first IDR at the window's start
  // Audio is unaffected by the video suite: 2000 ms / 20 ms = 100 packets, still unprotected
  // through SRTP.
  EXPECT_EQ(r.audio.units.size(), 100u);
}

TEST_F(ServiceSessionTest, RefusedRequestsGetAnErrorReplyAndAClose) {
  StartService(Config());
  // Each lambda changes an otherwise valid request just enough for one kind of refusal, so the
  // code can be put down to that change. Wrong key, account and secret share 401.
  struct Case {
    const char* what;
    RequestFields fields;
    int code;
  } cases[] = {
      {"wrong signing key",
       [] {
         RequestFields f;
         f.signing_key = "quorix-wrong-signing-key-0000000";
         return f;
       }(),
       401},
      {"unknown account",
       [] {
         RequestFields f;
         f.key = "nobody";
         return f;
       }(),
       401},
      {"wrong secret",
       [] {
         RequestFields f;
         f.secret = "guess";
         return f;
       }(),
       401},
      {"unknown stream",
       [] {
         RequestFields f;
         f.stream_id = "missing";
         return f;
       }(),
       404},
      {"unknown recording",
       [] {
         RequestFields f;
         f.playback_id = "missing";
         f.end_ms = 8000;
         return f;
       }(),
       404},
      {"stale timestamp",
       [] {
         RequestFields f;
         // 3600 * 1000 ms is one hour, taken from the time the table was built.
         f.timestamp_ms -= 3600 * 1000;
         return f;
       }(),
       408},
  };
  for (const Case& c : cases) {
    // A new connection for each case, because the service closes the old one after refusing. The
    // server itself is kept, so one refusal must not disturb the next request.
    Client client(server_->port());
    auto status = Ask(client, c.fields);
    ASSERT_TRUE(status) << c.what;
    EXPECT_EQ(ParseReply(*status).error_code, c.code) << c.what << ": " << *status;
    EXPECT_TRUE(client.Closed()) << c.what;
  }
  // Framing the service cannot read: a length above 8192, and a body that is not an envelope.
  for (const Bytes& wire : {Bytes{0, 0, 0x20, 0x01}, Bytes{0, 0, 0, 3, 'a', 'b', 'c'}}) {
    Client client(server_->port());
    ASSERT_TRUE(client.Send(wire));
    auto status = client.ReadReply();
    ASSERT_TRUE(status);
    EXPECT_EQ(ParseReply(*status).error_code, 400);
    EXPECT_TRUE(client.Closed());
  }
}

TEST_F(ServiceSessionTest, ReplyFaults) {
  struct Case {
    const char* what;
    void (*set)(service::FaultPlan&);
    bool json;
    int code;
    std::uint32_t claimed;  // 0: the real length
  } cases[] = {
      {"fail authentication", [](service::FaultPlan& f) { f.fail_authentication = true; }, true,
       401, 0},
      {"error reply", [](service::FaultPlan& f) { f.error_reply = true; }, true, 500, 0},
      {"non-JSON reply", [](service::FaultPlan& f) { f.non_json_reply = true; }, false, 0, 0},
      {"oversize reply", [](service::FaultPlan& f) { f.oversize_reply = true; }, false, 0, 8193},
  };
  for (const Case& c : cases) {
    service::ServiceConfig config = Config();
    // These faults are set on the service as a whole, while the media faults belong to a single
    // stream or recording.
    c.set(config.faults);
    StartService(config);
    Client client(server_->port());
    ASSERT_TRUE(client.Send(BuildRequest({})));
    std::uint32_t claimed = 0;
    auto status = client.ReadReply(&claimed);
    // For the oversize reply the client stops after the prefix, so there is no text to parse and
    // only the claimed length can be checked.
    if (c.claimed) {
      EXPECT_EQ(claimed, c.claimed) << c.what;
      EXPECT_FALSE(status) << c.what;
    } else {
      ASSERT_TRUE(status) << c.what;
      const ParsedReply p = ParseReply(*status);
      EXPECT_EQ(p.json, c.json) << c.what;
      EXPECT_EQ(p.error_code, c.code) << c.what;
      EXPECT_TRUE(client.Closed()) << c.what;
    }
    server_->Stop();
  }
}

// Each case checks both the reason and the number of good frames before it. The count matters for
// the close in particular, because a recording that simply runs out ends with the same "closed".
TEST_F(ServiceSessionTest, MediaFaultsEndReceptionWhereAsked) {
  struct Case {
    const char* what;
    void (*set)(service::FaultPlan&);
    const char* ended;
    int frames;
  } cases[] = {
      {"close after frames", [](service::FaultPlan& f) { f.close_after_frames = 30; }, "closed",
       30},
      {"corrupt frame", [](service::FaultPlan& f) { f.corrupt_frame = 12; }, "unprotect failed",
       12},
      {"corrupt every 5th", [](service::FaultPlan& f) { f.corrupt_every = 5; }, "unprotect failed",
       4},
      {"oversize frame", [](service::FaultPlan& f) { f.oversize_frame_after = 7; },
       "bad frame header", 7},
      {"bad channel", [](service::FaultPlan& f) { f.bad_channel_after = 5; }, "bad frame header",
       5},
  };
  for (const Case& c : cases) {
    service::ServiceConfig config = Config();
    c.set(config.playbacks[0].faults);
    StartService(config);
    Client client(server_->port());
    RequestFields f;
    f.playback_id = "demorecording";
    // Four seconds hold 200 audio packets alone, far more than the 30 frames of the longest case,
    // so the fault always comes before the natural end.
    f.end_ms = 4000;
    ASSERT_TRUE(Ask(client, f)) << c.what;
    auto reply = client.ReadReply();
    ASSERT_TRUE(reply) << c.what;
    Description d;
    ASSERT_TRUE(ParseDescription(*reply, &d)) << c.what;
    Received r;
    Receive(client, d, &r);
    EXPECT_EQ(r.ended, c.ended) << c.what;
    EXPECT_EQ(r.frames, c.frames) << c.what;
    server_->Stop();
  }
}

TEST_F(ServiceSessionTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
  service::ServiceConfig config = Config();
  config.max_connections = 2;
  config.streams[0].faults.stall_after_frames = 0;  // the first two stay open, sending nothing
  StartService(config);
  Client first(server_->port()), second(server_->port());
  // Waiting for both status replies proves that the two places are taken before the third client
  // connects.
  ASSERT_TRUE(Ask(first, {}));
  ASSERT_TRUE(Ask(second, {}));
  Client third(server_->port());
  // The system completes the handshake for a listening socket by itself, so connecting succeeds
  // even though the service then turns the connection away.
  ASSERT_TRUE(third.connected());
  // The result is ignored on purpose: the service may already have closed the connection, in which
  // case the send fails.
  third.Send(BuildRequest({}));
  EXPECT_FALSE(third.ReadReply());  // closed without a reply
  server_->Stop();
  EXPECT_TRUE(first.Closed());
  EXPECT_TRUE(second.Closed());
}

TEST_F(ServiceSessionTest, StopEndsStalledAndLiveConnections) {
  service::ServiceConfig config = Config();
  config.streams[0].faults.stall_after_frames = 3;
  StartService(config);
  Client stalled(server_->port());
  ASSERT_TRUE(Ask(stalled, {}));
  // Reading the description as well brings this connection past its replies and into the media
  // phase.
  ASSERT_TRUE(stalled.ReadReply());
  Client second(server_->port());
  ASSERT_TRUE(Ask(second, {}));
  // Both are being served (one stalled after 3 frames); Stop must end them and return.
  server_->Stop();
  EXPECT_TRUE(stalled.Closed());
  EXPECT_TRUE(second.Closed());
  std::size_t ended = 0;
  // request_ok adds 1 for each accepted request. The reports are read after Stop, once both
  // connections have ended.
  for (const auto& report : server_->reports()) ended += report.request_ok;
  EXPECT_EQ(ended, 2u);
}

}  // namespace
}  // namespace quorix::stream
