// SRTP receive sessions made from a parsed description, checked against a libsrtp sender made
// from the same key material and started at the announced packet index, including indexes next
// to a rollover of the sequence number.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "development_secrets.h"
#include "stream/base58.h"
#include "stream/base64.h"
#include "stream/crypto.h"
#include "stream/md5_chain.h"
#include "stream/media_setup.h"
#include "stream/session_description.h"

namespace quorix::stream {
namespace {

// Writes session descriptions as the service would, parses them back and checks that the receive
// side recovers what a libsrtp sender protected with the same key and index. ServiceSide supplies
// the lines, Description joins them into one media section and Parse reads the text. SetUpMedia or
// a direct Create then makes the receiver, while Sender yields each packet along with its
// plaintext. Other tests cover the rollover estimate, the index range, media readiness and the
// codec texts. libsrtp has to be initialised before a session is created, so this environment does
// that ahead of the tests and shuts it down afterwards.
class SrtpLibrary : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(srtp_init(), srtp_err_status_ok); }
  void TearDown() override { srtp_shutdown(); }
};
// The initialiser runs before main, and so before RUN_ALL_TESTS, which is when an environment has
// to be registered. GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const kSrtpLibrary = ::testing::AddGlobalTestEnvironment(new SrtpLibrary);

using testing::DevelopmentSecrets;

// Writes the a=key, a=crypto and a=num values as the service does, so a description can carry
// any key material and index.
struct ServiceSide {
  // Parse decodes with DevelopmentSecrets() too, so a test that changes a member here gets text
  // the parser is not keyed for.
  DescriptionSecrets secrets = DevelopmentSecrets();
  // CryptoLine reads 16 bytes from the start of this string, so it must not be shorter. The 19
  // characters here are all sent by KeyLine, but the last three play no part in the encryption.
  std::string stream_key = "0123456789abcdefXYZ";

  std::string KeyLine() const {
    char text[128];
    EXPECT_GT(
        Base58Encode({reinterpret_cast<const std::uint8_t*>(stream_key.data()), stream_key.size()},
                     secrets.stream_key_alphabet, text),
        0);
    return std::string("a=key:") + text;
  }
  // The key material is encrypted with AES-256-GCM, then written in Base64. The 30 cipher bytes
  // become 40 characters, which leaves room in `text` for the terminator that the string
  // concatenation relies on.
  std::string CryptoLine(const char* suite, const SrtpKeyMaterial& material) const {
    Md5HexKey key;
    EXPECT_TRUE(Md5HexChain(secrets.passphrase, key));
    std::uint8_t cipher[30];
    // The AES key is the first 32 characters of the hex text taken as they are, not the 16 bytes
    // they would decode to; 32 bytes is what AES-256 needs.
    EXPECT_TRUE(Aes256GcmEncrypt({reinterpret_cast<const std::uint8_t*>(key.data()), 32},
                                 {reinterpret_cast<const std::uint8_t*>(stream_key.data()), 16},
                                 material, cipher));
    char text[64];
    EXPECT_GT(Base64Encode(cipher, text), 0);
    return std::string("a=crypto:1 ") + suite + " inline:" + text + "|2^31";
  }
  // The index travels as Base58 of its decimal digits, not of its binary value: 131070 is encoded
  // from the six characters "131070". The alphabet is a different member from the one KeyLine
  // uses.
  std::string NumLine(std::int64_t index) const {
    const std::string decimal = std::to_string(index);
    char text[64];
    EXPECT_GT(Base58Encode({reinterpret_cast<const std::uint8_t*>(decimal.data()), decimal.size()},
                           secrets.packet_index_alphabet, text),
              0);
    return std::string("a=num:") + text;
  }
};

// Gives repeatable key material that differs for each seed, since 7 is odd and seed * 7 stays
// distinct modulo 256. Seed 3 starts 21, 34, 47.
SrtpKeyMaterial Material(std::uint8_t seed) {
  SrtpKeyMaterial k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed * 7 + i * 13);
  return k;
}

// A libsrtp sender with the same policy except for the direction, started at `index`.
class Sender {
 public:
  // Splits the 48-bit packet index into its two parts: the low 16 bits are the sequence number,
  // the rest the rollover counter. Index 131070 gives sequence number 65534 and counter 1.
  Sender(SrtpMediaKind kind, std::uint32_t ssrc, const SrtpKeyMaterial& key, std::int64_t index)
      : ssrc_(ssrc), seq_(static_cast<std::uint16_t>(index & 0xFFFF)) {
    srtp_policy_t policy;
    FillSrtpReceivePolicy(kind, ssrc, key, policy);
    EXPECT_EQ(srtp_create(&session_, &policy), srtp_err_status_ok);
    const auto roc = static_cast<std::uint32_t>(index >> 16);
    // A new libsrtp stream starts at counter 0, so it has to be told any other value before the
    // first packet is protected.
    if (roc != 0) {
      EXPECT_EQ(srtp_set_stream_roc(session_, ssrc, roc), srtp_err_status_ok);
    }
  }
  ~Sender() {
    if (session_ != nullptr) srtp_dealloc(session_);
  }

  // The next RTP packet (12-byte header, `payload_size` bytes), protected.
  std::vector<std::uint8_t> Next(std::size_t payload_size, std::vector<std::uint8_t>* plain) {
    // srtp_protect works in place and appends the authentication tag, so the buffer needs room for
    // the trailer beyond the payload.
    std::vector<std::uint8_t> p(12 + payload_size + SRTP_MAX_TRAILER_LEN, 0);
    // RTP version 2 without padding, extension or contributing sources; the next byte is payload
    // type 96 with the marker bit clear.
    p[0] = 0x80;
    p[1] = 96;
    p[2] = static_cast<std::uint8_t>(seq_ >> 8);
    p[3] = static_cast<std::uint8_t>(seq_);
    const std::uint32_t ts = 3000u * seq_;
    // RTP fields are big-endian, so the shifts run 24, 16, 8, 0 for both the timestamp and the
    // SSRC.
    for (int i = 0; i < 4; ++i) {
      p[4 + i] = static_cast<std::uint8_t>(ts >> (24 - 8 * i));
      p[8 + i] = static_cast<std::uint8_t>(ssrc_ >> (24 - 8 * i));
    }
    for (std::size_t i = 0; i < payload_size; ++i) p[12 + i] = static_cast<std::uint8_t>(i + seq_);
    *plain = std::vector<std::uint8_t>(p.begin(), p.begin() + 12 + payload_size);
    // In and out: the plain packet size goes in, and the size including the tag comes back, to
    // which the buffer is then cut.
    int length = static_cast<int>(12 + payload_size);
    EXPECT_EQ(srtp_protect(session_, p.data(), &length), srtp_err_status_ok);
    p.resize(static_cast<std::size_t>(length));
    // Wraps from 65535 to 0 in 16 bits. The libsrtp session notices the wrap and raises its own
    // rollover counter, so nothing is set here.
    ++seq_;
    return p;
  }

 private:
  srtp_t session_ = nullptr;
  std::uint32_t ssrc_;
  std::uint16_t seq_;
};

SessionDescription Parse(const std::string& text) {
  SessionDescription d;
  EXPECT_EQ(ParseSessionDescription(text, DevelopmentSecrets(), d), DescriptionParse::kOk);
  return d;
}

// The key line precedes the m= line and so belongs to the whole session; the crypto, index and
// SSRC lines follow it and belong to that one media section.
std::string Description(const ServiceSide& service, const char* media, const char* suite,
                        std::uint32_t ssrc, const SrtpKeyMaterial& key, std::int64_t index) {
  return service.KeyLine() + "\r\nm=" + media + " 9 RTP/SAVP 96\r\n" +
         service.CryptoLine(suite, key) + "\r\n" + service.NumLine(index) +
         "\r\na=ssrc:" + std::to_string(ssrc) + "\r\n";
}

struct IndexCase {
  const char* name;
  SrtpMediaKind kind;
  std::int64_t index;
  // Large enough to cross the rollover where the case has one close ahead: from 0xFFF0, 16 packets
  // use up counter 0 and the other 24 of the 40 run under counter 1.
  int packets;
};

TEST(SrtpReceiveSession, UnprotectsFromTheAnnouncedPacketIndexOn) {
  const IndexCase cases[] = {
      {"video from index 0", SrtpMediaKind::kVideo, 0, 5},
      {"audio from index 0", SrtpMediaKind::kAudio, 0, 5},
      {"rollover counter 0, sequence number in the upper half", SrtpMediaKind::kVideo, 0xFFF0, 40},
      {"rollover counter 1 just before a rollover", SrtpMediaKind::kVideo, 131070, 10},
      {"audio with rollover counter 5 across a rollover", SrtpMediaKind::kAudio, 5 * 65536 + 65530,
       20},
      {"a large rollover counter", SrtpMediaKind::kVideo, (std::int64_t{0x12345} << 16) | 300, 3},
  };
  ServiceSide service;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t ssrc = 0xCAFE0000u + static_cast<std::uint32_t>(c.index & 0xFF);
    const SrtpKeyMaterial key = Material(static_cast<std::uint8_t>(c.index));
    const bool video = c.kind == SrtpMediaKind::kVideo;
    const SessionDescription d = Parse(Description(service, video ? "video" : "audio",
                                                   "AES_CM_128_HMAC_SHA1_80", ssrc, key, c.index));
    // The parsed values are checked first, so that a parser error shows up here and not as an
    // authentication failure further down.
    ASSERT_EQ(d.media[0].key_material, key);
    ASSERT_EQ(d.media[0].initial_packet_index, c.index);

    StreamDescriptor audio, descriptor_video;
    const MediaReadiness ready = SetUpMedia(d, true, audio, descriptor_video);
    StreamDescriptor& mine = video ? descriptor_video : audio;
    ASSERT_TRUE(video ? ready.video_ready : ready.audio_ready);
    EXPECT_EQ(mine.ssrc, ssrc);
    ASSERT_TRUE(mine.srtp.active());

    Sender sender(c.kind, ssrc, key, c.index);
    for (int i = 0; i < c.packets; ++i) {
      std::vector<std::uint8_t> plain;
      std::vector<std::uint8_t> packet = sender.Next(100, &plain);
      // The sender takes its policy from FillSrtpReceivePolicy, so two ends sharing a wrong tag
      // length would still understand each other. Comparing sizes pins the length for each media
      // kind.
      EXPECT_EQ(packet.size(), plain.size() + (video ? kSrtpVideoTagSize : kSrtpAudioTagSize));
      int length = static_cast<int>(packet.size());
      ASSERT_EQ(mine.srtp.Unprotect(packet.data(), &length), srtp_err_status_ok) << "packet " << i;
      packet.resize(static_cast<std::size_t>(length));
      EXPECT_EQ(packet, plain);
    }
  }
}

// The counter expected is the one that puts the sequence number closest to the reference index,
// within the limits of an unsigned 32-bit counter.
TEST(SrtpReceiveSession, EstimatesTheRolloverCounterAroundTheAnnouncedIndex) {
  struct Case {
    std::int64_t reference;
    std::uint16_t seq;
    std::uint32_t roc;
  };
  // With reference 5 * 65536 + 10, sequence number 40000 lies 39990 ahead under counter 5 but
  // 25546 behind under counter 4, so 4 wins. For 30000 the distances are 29990 ahead and 35546
  // behind, so 5 stays.
  const Case cases[] = {
      {0, 0, 0},
      {0, 0xFFF0, 0},                 // no counter below 0
      {5 * 65536 + 65534, 65535, 5},  // just after the reference
      {5 * 65536 + 65534, 2, 6},      // just past the rollover
      {5 * 65536 + 65534, 65500, 5},  // just before the reference
      {5 * 65536 + 10, 65530, 4},     // just before the reference, across the rollover
      {5 * 65536 + 10, 40000, 4},
      {5 * 65536 + 10, 30000, 5},
      {(std::int64_t{1} << 48) - 1, 0, 0xFFFFFFFFu},  // nowhere to go past the last counter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EstimateRolloverCounter(c.reference, c.seq), c.roc)
        << c.reference << " seq " << c.seq;
  }
}

TEST(SrtpReceiveSession, FirstPacketNeedNotCarryTheAnnouncedSequenceNumber) {
  struct Case {
    const char* name;
    std::int64_t announced;
    std::int64_t first_sent;
  };
  // In the last case the index announced is 65537 and the first packet is 65534, three earlier.
  // Taking the announced counter 1 for it would give index 131070, and the packet would fail
  // authentication.
  const Case cases[] = {
      {"first packet just past a rollover", 5 * 65536 + 65534, 6 * 65536 + 1},
      {"first packet just before the announced index, across a rollover", 5 * 65536 + 3,
       4 * 65536 + 65533},
      {"first packet just before the announced index", 2 * 65536 + 500, 2 * 65536 + 490},
      {"counter 0 announced, first packet past the rollover", 65530, 65536 + 2},
      {"counter 1 announced, first packet before the rollover", 65536 + 1, 65534},
  };
  const SrtpKeyMaterial key = Material(21);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SrtpReceiveSession mine;
    ASSERT_TRUE(mine.Create(SrtpMediaKind::kAudio, 77, key, c.announced));
    Sender sender(SrtpMediaKind::kAudio, 77, key, c.first_sent);
    // Twelve packets also carry some cases past the point of interest: the one starting at offset
    // 490 passes the announced 500, and the one starting at 65534 rolls over after two.
    for (int i = 0; i < 12; ++i) {
      std::vector<std::uint8_t> plain;
      std::vector<std::uint8_t> packet = sender.Next(40, &plain);
      int length = static_cast<int>(packet.size());
      ASSERT_EQ(mine.Unprotect(packet.data(), &length), srtp_err_status_ok) << "packet " << i;
      packet.resize(static_cast<std::size_t>(length));
      EXPECT_EQ(packet, plain);
    }
  }
}

TEST(SrtpReceiveSession, WrongIndexOrKeyIsRejected) {
  const std::uint32_t ssrc = 0x01020304;
  const SrtpKeyMaterial key = Material(3);
  struct Case {
    const char* name;
    SrtpKeyMaterial receiver_key;
    std::int64_t receiver_index;
    std::int64_t sender_index;
  };
  SrtpKeyMaterial other = key;
  other[29] ^= 0x01;  // one bit of salt
  // All the packets have sequence number 10, so in the first two cases just the counter is wrong.
  // SRTP authenticates the counter along with the packet, and derives its session keys from the
  // salt as well, so each mismatch breaks the tag.
  const Case cases[] = {
      {"receiver not told the rollover counter", key, 0, 3 * 65536 + 10},
      {"receiver told the wrong rollover counter", key, 2 * 65536 + 10, 3 * 65536 + 10},
      {"different salt", other, 10, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SrtpReceiveSession mine;
    ASSERT_TRUE(mine.Create(SrtpMediaKind::kVideo, ssrc, c.receiver_key, c.receiver_index));
    Sender sender(SrtpMediaKind::kVideo, ssrc, key, c.sender_index);
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> packet = sender.Next(50, &plain);
    int length = static_cast<int>(packet.size());
    EXPECT_NE(mine.Unprotect(packet.data(), &length), srtp_err_status_ok);
  }
}

TEST(SrtpReceiveSession, RefusesIndexesThatAreNotPacketIndexes) {
  SrtpReceiveSession s;
  EXPECT_FALSE(s.Create(SrtpMediaKind::kAudio, 1, Material(1), -1));
  EXPECT_FALSE(s.Create(SrtpMediaKind::kAudio, 1, Material(1), kSrtpMaxPacketIndex + 1));
  // A refused index must leave the session inactive and still usable: the same object accepts the
  // largest index next.
  EXPECT_FALSE(s.active());
  EXPECT_TRUE(s.Create(SrtpMediaKind::kAudio, 1, Material(1), kSrtpMaxPacketIndex));
  std::uint8_t packet[32] = {0x80};
  int length = sizeof packet;
  // A session on which Create was not called reports a missing context instead of handing the
  // packet to libsrtp.
  SrtpReceiveSession none;
  EXPECT_EQ(none.Unprotect(packet, &length), srtp_err_status_no_ctx);
}

TEST(SetUpMedia, SuiteAndStartUpDecideReadiness) {
  ServiceSide service;
  const SrtpKeyMaterial key = Material(9);
  // Both sections name the same suite and carry no a=num line, so the differing results below come
  // from the media kind alone.
  const std::string two_media = service.KeyLine() + "\r\nm=video 9 RTP/SAVP 96\r\n" +
                                service.CryptoLine("AES_CM_128_HMAC_SHA1_32", key) +
                                "\r\na=ssrc:11\r\n" + "m=audio 9 RTP/SAVP 111\r\n" +
                                service.CryptoLine("AES_CM_128_HMAC_SHA1_32", key) +
                                "\r\na=ssrc:22\r\n";
  const SessionDescription d = Parse(two_media);

  StreamDescriptor audio, video;
  // An earlier session's video key must not survive into a plain-RTP video section.
  ASSERT_TRUE(video.srtp.Create(SrtpMediaKind::kVideo, 11, key, 0));
  MediaReadiness ready = SetUpMedia(d, true, audio, video);
  EXPECT_TRUE(ready.video_ready);
  EXPECT_FALSE(video.srtp.active());  // the 32-bit-tag suite on video means plain RTP
  EXPECT_EQ(video.ssrc, 11u);
  EXPECT_TRUE(ready.audio_ready);  // audio ignores its suite
  EXPECT_TRUE(audio.srtp.active());
  EXPECT_EQ(audio.ssrc, 22u);

  StreamDescriptor audio2, video2;
  ready = SetUpMedia(d, false, audio2, video2);
  EXPECT_TRUE(ready.video_ready);  // plain video needs no library
  EXPECT_FALSE(ready.audio_ready);
  EXPECT_FALSE(audio2.srtp.active());

  // Encrypted video depends on the library, unlike the plain video above, so the same `false` now
  // leaves it not ready.
  const SessionDescription encrypted_video =
      Parse(Description(service, "video", "AES_CM_128_HMAC_SHA1_80", 5, key, 0));
  StreamDescriptor audio3, video3;
  ready = SetUpMedia(encrypted_video, false, audio3, video3);
  EXPECT_FALSE(ready.video_ready);
  EXPECT_FALSE(ready.audio_ready);
  ready = SetUpMedia(Parse(""), true, audio3, video3);
  EXPECT_FALSE(ready.video_ready);
  EXPECT_FALSE(ready.audio_ready);
}

TEST(SetUpMedia, CodecTextsForTheStatistics) {
  MediaRecord r;
  const struct {
    const char* encoding;
    const char* audio;
    const char* video;
  } cases[] = {{"opus", "Opus", ""},  {"OPUS", "", ""}, {"AV1", "", "AV1"},
               {"H264", "", "H.264"}, {"h264", "", ""}, {"", "", ""}};
  for (const auto& c : cases) {
    // The record is shared by the cases; strcpy writes the terminator too, so a shorter name fully
    // replaces a longer one. Names match by exact case, which is why "OPUS" and "h264" give empty
    // texts.
    std::strcpy(r.encoding_name.data(), c.encoding);
    EXPECT_STREQ(AudioCodecText(r), c.audio);
    EXPECT_STREQ(VideoCodecText(r), c.video);
  }
}

}  // namespace
}  // namespace quorix::stream
