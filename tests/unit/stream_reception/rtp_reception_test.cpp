// The frame loop's building blocks below the depacketisers: the interleaved frame header, the
// rebuilt RTP header and SRTP unprotection with real libsrtp, against the service's protection.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "recording_sink.h"
#include "srtp_sender.h"
#include "stream/audio_depacketizer.h"
#include "stream/interleaved_frame_header.h"
#include "stream/rtp_packet_rebuilder.h"
#include "stream/srtp_receive_session.h"
#include "stream/srtp_unprotect_step.h"

namespace quorix::stream {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the steps a received packet goes through: the four-byte frame header is parsed, the RTP
// header is rebuilt, and libsrtp authenticates and decrypts the result. SrtpPair joins a service
// sender to a receiver with the same key and SSRC, so a payload can go through the whole path or
// be altered on the way. Sender and receiver both keep a packet index, so the order of packets
// matters within a pair. libsrtp is initialised once, before the first test creates a session.
class SrtpEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(srtp_init(), srtp_err_status_ok); }
  void TearDown() override { srtp_shutdown(); }
};
// The initialiser runs before main, which registers the environment in time for the test run.
// GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const kSrtp = ::testing::AddGlobalTestEnvironment(new SrtpEnvironment);

TEST(InterleavedFrameHeaderTest, AcceptsOnlyWhatReceptionCanGoOnFrom) {
  struct Case {
    std::array<std::uint8_t, 4> bytes;
    bool ok;
    std::uint8_t channel;
    std::uint16_t length;
  } cases[] = {
      {{0x24, 0, 0x00, 0x0C}, true, 0, 12},
      {{0x24, 1, 0x20, 0x00}, true, 1, 8192},  // the largest frame
      {{0x24, 1, 0x20, 0x01}, false, 0, 0},    // 8193
      {{0x24, 0, 0x00, 0x00}, false, 0, 0},    // length 0
      {{0x24, 2, 0x00, 0x0C}, false, 0, 0},    // channel 2
      {{0x23, 0, 0x00, 0x0C}, false, 0, 0},    // not "$"
      {{0x24, 0, 0xFF, 0xFF}, false, 0, 0},
  };
  for (const Case& c : cases) {
    auto parsed = InterleavedFrameHeader::Parse(std::span<const std::uint8_t, 4>(c.bytes));
    ASSERT_EQ(parsed.has_value(), c.ok)
        << int(c.bytes[1]) << " " << int(c.bytes[2]) << " " << int(c.bytes[3]);
    if (!c.ok) continue;
    EXPECT_EQ(parsed->channel, c.channel);
    EXPECT_EQ(parsed->length, c.length);
    // Writing the parsed values must give back the same four bytes. The length is big-endian: 8192
    // is 0x2000, so it is written as 0x20, 0x00.
    std::array<std::uint8_t, 4> written{};
    InterleavedFrameHeader::Write(parsed->channel, parsed->length, written);
    EXPECT_EQ(written, c.bytes);
  }
}

TEST(RtpPacketRebuilderTest, ReversesSequenceAndTimestampAndTakesTheDescriptionSsrc) {
  RtpPacketRebuilder rebuilder;
  ASSERT_TRUE(rebuilder.ok());
  const Bytes packet = {0xFF, 0x80 | 0x11, 0x12, 0x34, 0x56, 0x78, 0x9A,
                        0xBC, 0xDE,        0xAD, 0xBE, 0xEF, 0xAA, 0xBB};
  auto rebuilt = rebuilder.Rebuild(packet, 96, 0x01020304);
  ASSERT_TRUE(rebuilt);
  const Bytes got(rebuilt->data, rebuilt->data + rebuilt->size);
  // The first byte becomes 0x80 whatever the wire held. Of 0x91 only the marker bit survives, and
  // with type 96 it gives 0xE0. Sequence 12 34 turns into 34 12 and timestamp 56 78 9A BC into BC
  // 9A 78 56, while the SSRC argument is written most significant byte first.
  EXPECT_EQ(got, Bytes({0x80, 0x80 | 96, 0x34, 0x12, 0xBC, 0x9A, 0x78, 0x56, 0x01, 0x02, 0x03, 0x04,
                        0xAA, 0xBB}));
  EXPECT_EQ(rebuilt->rtp_timestamp, 0x56789ABCu);
  EXPECT_TRUE(rebuilt->marker);

  // No marker, payload type cut to 7 bits.
  const Bytes unmarked = {0x80, 0x7F, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0};
  rebuilt = rebuilder.Rebuild(unmarked, 0xE1, 7);
  ASSERT_TRUE(rebuilt);
  // 0xE1 without its top bit is 0x61. Left in, that bit would land on the marker position and mark
  // a packet that has no marker.
  EXPECT_EQ(rebuilt->data[1], 0x61);
  EXPECT_FALSE(rebuilt->marker);
  EXPECT_EQ(rebuilt->size, 12u);
}

TEST(RtpPacketRebuilderTest, RefusesPacketsOutsideItsBuffer) {
  RtpPacketRebuilder rebuilder;
  for (std::size_t size : {0u, 1u, 11u}) {
    EXPECT_FALSE(rebuilder.Rebuild(Bytes(size, 0x80), 96, 1)) << size;
  }
  // A packet of exactly kCapacity bytes still fits and one byte more does not. The refusals above
  // leave the rebuilder usable.
  EXPECT_TRUE(rebuilder.Rebuild(Bytes(RtpPacketRebuilder::kCapacity, 0x80), 96, 1));
  EXPECT_FALSE(rebuilder.Rebuild(Bytes(RtpPacketRebuilder::kCapacity + 1, 0x80), 96, 1));
}

// The receive side is the session's own: its SRTP receive session with the announced initial
// packet index.
std::unique_ptr<SrtpReceiveSession> MakeReceiver(const std::uint8_t* key, std::uint32_t ssrc,
                                                 int tag_bytes, std::uint64_t index) {
  SrtpKeyMaterial material{};
  std::memcpy(material.data(), key, material.size());
  auto session = std::make_unique<SrtpReceiveSession>();
  // The tag length picks the media kind: the video length gives kVideo and any other value kAudio.
  // A failed Create is reported with EXPECT because the ASSERT macros need a function that returns
  // void.
  EXPECT_TRUE(session->Create(
      tag_bytes == service::kVideoTagBytes ? SrtpMediaKind::kVideo : SrtpMediaKind::kAudio, ssrc,
      material, static_cast<std::int64_t>(index)));
  return session;
}

// The two ends take separate start indexes so that a test can make them disagree, while key and
// SSRC are the same on both sides.
struct SrtpPair {
  SrtpPair(int tag_bytes, std::uint64_t send_index, std::uint64_t receive_index) {
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    sender = service::SrtpSender::Create(key, kSsrc, tag_bytes, send_index);
    receiver = MakeReceiver(key.data(), kSsrc, tag_bytes, receive_index);
  }
  // Protects a payload as the service does and runs it through the receiver's steps; nothing
  // when unprotection refuses it.
  std::optional<Bytes> RoundTrip(const Bytes& payload, std::uint32_t ts,
                                 Bytes* wire_out = nullptr) {
    // Room for the 12-byte header, the payload and up to 16 bytes of tag. Protect returns the
    // length it wrote, and the buffer is cut to that before it is received.
    Bytes wire(12 + payload.size() + 16);
    const std::size_t n = sender->Protect(true, kPayloadType, ts, payload, wire);
    EXPECT_GT(n, 0u);
    wire.resize(n);
    if (wire_out) *wire_out = wire;
    return Receive(wire);
  }
  // Goes on from the receiver's present state, so passing the same wire bytes twice counts as a
  // replay. last_timestamp is set before unprotection and therefore changes even for a packet that
  // is then refused.
  std::optional<Bytes> Receive(const Bytes& wire) {
    auto rebuilt = rebuilder.Rebuild(wire, kPayloadType, kSsrc);
    if (!rebuilt) return std::nullopt;
    // Holds for the packets these tests pass in because Protect is called with the marker set, and
    // the hand-made short packet has 0x80 as its second byte.
    EXPECT_TRUE(rebuilt->marker);
    last_timestamp = rebuilt->rtp_timestamp;
    auto payload = UnprotectRebuiltPacket(*receiver, *rebuilt);
    if (!payload) return std::nullopt;
    return Bytes(payload->begin(), payload->end());
  }

  static constexpr std::uint32_t kSsrc = 0x5EED1234;
  static constexpr std::uint8_t kPayloadType = 102;
  std::array<std::uint8_t, service::kSrtpKeyMaterialBytes> key{};
  std::unique_ptr<service::SrtpSender> sender;
  std::unique_ptr<SrtpReceiveSession> receiver;
  RtpPacketRebuilder rebuilder;
  std::uint32_t last_timestamp = 0;
};

TEST(SrtpUnprotectTest, ServiceProtectionRoundTripsForBothTagLengths) {
  for (int tag : {service::kVideoTagBytes, service::kAudioTagBytes}) {
    SrtpPair pair(tag, 1000, 1000);
    ASSERT_TRUE(pair.sender);
    for (std::uint32_t i = 0; i < 5; ++i) {
      const Bytes payload(100 + i, static_cast<std::uint8_t>(i));
      Bytes wire;
      // The timestamps wrap during the run: 0xFFFFF000 is 4096 below 2^32, so packet 1 is still
      // under the limit and packet 2, 6000 ticks on, carries 1904.
      auto got = pair.RoundTrip(payload, 0xFFFFF000u + 3000 * i, &wire);
      ASSERT_TRUE(got) << "tag " << tag << " packet " << i;
      EXPECT_EQ(*got, payload);
      EXPECT_EQ(wire.size(), 12 + payload.size() + tag);
      EXPECT_EQ(pair.last_timestamp, 0xFFFFF000u + 3000 * i);
      // The wire carries the timestamp big-endian.
      EXPECT_EQ(wire[4], static_cast<std::uint8_t>((0xFFFFF000u + 3000 * i) >> 24));
    }
  }
}

TEST(SrtpUnprotectTest, StartsAtAnAnnouncedIndexAcrossARollover) {
  const std::uint64_t start = (5ull << 16) | 0xFFFD;  // rollover counter 5, sequence 65533
  SrtpPair pair(service::kVideoTagBytes, start, start);
  ASSERT_TRUE(pair.sender);
  // The sequence numbers run 65533, 65534, 65535, 0, 1, 2, so packet 3 is the first under rollover
  // counter 6.
  for (int i = 0; i < 6; ++i) {
    Bytes wire;
    auto got = pair.RoundTrip(Bytes(40, 0x33), 90 * i, &wire);
    ASSERT_TRUE(got) << "packet " << i;
    // Wire bytes 2-3 hold the sequence number least significant byte first.
    const std::uint16_t sequence = static_cast<std::uint16_t>(start + i);
    EXPECT_EQ(wire[2], sequence & 0xFF);
    EXPECT_EQ(wire[3], sequence >> 8);
  }
  EXPECT_EQ(pair.sender->next_packet_index(), start + 6);

  // A receiver that was told the wrong rollover counter cannot authenticate the same packets.
  SrtpPair wrong(service::kVideoTagBytes, start, start & 0xFFFF);
  // The sequence number still matches, but the receiver assumes rollover counter 0 instead of 5.
  // The counter is not sent in the packet, yet SRTP includes it in the authentication tag, so the
  // check fails.
  EXPECT_FALSE(wrong.RoundTrip(Bytes(40, 0x33), 0));
}

TEST(SrtpUnprotectTest, TamperedReplayedAndMisaddressedPacketsAreRefused) {
  SrtpPair pair(service::kVideoTagBytes, 1, 1);
  Bytes wire;
  ASSERT_TRUE(pair.RoundTrip(Bytes(64, 0x42), 90, &wire));
  EXPECT_FALSE(pair.Receive(wire)) << "replay";

  ASSERT_TRUE(pair.RoundTrip(Bytes(64, 0x42), 180, &wire));
  // A fresh packet changed in flight: a payload bit, a timestamp bit.
  for (std::size_t at : {20u, 5u}) {
    // Each change gets a new pair, so a refusal cannot come from an index used earlier. Byte 20 is
    // the ninth payload byte, and byte 5 lies in the timestamp at bytes 4 to 7.
    SrtpPair local(service::kVideoTagBytes, 50, 50);
    Bytes sent(64, 0x42);
    Bytes w(12 + 64 + 10);
    w.resize(local.sender->Protect(true, SrtpPair::kPayloadType, 0, sent, w));
    w[at] ^= 0x01;
    EXPECT_FALSE(local.Receive(w)) << "byte " << at;
  }
  // The wire SSRC is ignored: the description's SSRC is what counts.
  SrtpPair local(service::kVideoTagBytes, 9, 9);
  Bytes w(12 + 8 + 10);
  w.resize(local.sender->Protect(true, SrtpPair::kPayloadType, 0, Bytes(8, 1), w));
  // Byte 8 is the first of the four SSRC bytes. Rebuild overwrites them with the SSRC it is given,
  // so the tag still matches.
  w[8] ^= 0xFF;
  EXPECT_TRUE(local.Receive(w));
  // A packet too short to carry a tag.
  EXPECT_FALSE(local.Receive(Bytes{0x80, 0x80, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(SrtpUnprotectTest, OnlyTheEightyBitSuiteProtectsVideo) {
  EXPECT_TRUE(IsProtectedVideoSuite("AES_CM_128_HMAC_SHA1_80"));
  // The cast gives nullptr the same type as the string literals. Without it the braced list has no
  // single element type and does not compile.
  for (const char* other : {"AES_CM_128_HMAC_SHA1_32", "", "aes_cm_128_hmac_sha1_80",
                            "AES_CM_128_HMAC_SHA1_80 ", static_cast<const char*>(nullptr)}) {
    EXPECT_FALSE(IsProtectedVideoSuite(other)) << (other ? other : "null");
  }
  RtpPacketRebuilder rebuilder;
  const Bytes plain = {0x80, 0x60, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0x65, 0x88};
  auto rebuilt = rebuilder.Rebuild(plain, 96, 1);
  ASSERT_TRUE(rebuilt);
  // An unprotected packet carries no tag, so everything after the 12-byte header is payload: the
  // last 2 of these 14 bytes.
  const auto payload = PlainPayload(*rebuilt);
  EXPECT_EQ(Bytes(payload.begin(), payload.end()), Bytes({0x65, 0x88}));
}

TEST(AudioDepacketizerTest, WholePayloadIsOnePacket) {
  testing::RecordingAudioSink sink;
  AudioDepacketizer audio(&sink);
  EXPECT_EQ(audio.Push(Bytes{0xFC, 0x01, 0x02}, 48000), DepacketizeStatus::kAccepted);
  // An empty payload is reported as dropped and must not reach the sink, which is why one unit is
  // expected after two pushes.
  EXPECT_EQ(audio.Push(Bytes{}, 48960), DepacketizeStatus::kDropped);
  ASSERT_EQ(sink.units.size(), 1u);
  EXPECT_EQ(sink.units[0].kind, video::MediaFrame::kAudio);
  EXPECT_EQ(sink.units[0].bytes, Bytes({0xFC, 0x01, 0x02}));
  EXPECT_EQ(sink.units[0].rtp_timestamp, 48000u);
}

}  // namespace
}  // namespace quorix::stream
