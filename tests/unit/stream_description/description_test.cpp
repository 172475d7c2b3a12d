// Session description parsing: line forms, their order and limits, the decrypted key material,
// the ranges, the parameter sets, and malformed input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "development_secrets.h"
#include "stream/description_check.h"
#include "stream/session_description.h"

namespace quorix::stream {
namespace {

using testing::DevelopmentSecrets;

// Computed with Python (hashlib, base64, cryptography's AESGCM) from the development secrets:
// the stream key "stream-key-iv-16-and-more", video key material bytes 1..30, audio 101..130,
// packet indexes "131070" and "7".
constexpr char kKeyLine[] = "a=key:o35EfGeVhY7Sa3H3BAaw5YGve2S1DHkPjF";
// The 40 characters after inline: are Base64 for 30 bytes, as many as the key material has, so the
// encrypted form carries no tag. The suffix from the first bar on must be split off before
// decoding.
constexpr char kVideoCrypto[] =
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:XSJdWPGgDLRYyzP/gCvQjLFwO+aBmy4pruDlQ6CS|2^31|1:1";
// Has the other suite and no suffix after the key, so that together with the video line both
// endings of the inline value are read.
constexpr char kAudioCrypto[] =
    "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:OUY5NJ3MYNA8r1eD/Fes6NUUX4rt90JNyoSB3zwO";
// The value is Base58 text in the packet index alphabet; once decoded and decrypted it is the
// index as decimal digits, which still have to be read as a number.
constexpr char kNum131070[] = "a=num:aVzWAyjL";
constexpr char kNum7[] = "a=num:3";

// Ends each line with the separator, the last one too: "v=0" and "s=x" become "v=0\r\ns=x\r\n".
// Tests of unusual separators write their text by hand instead.
std::string Lines(std::initializer_list<std::string> lines, const char* separator = "\r\n") {
  std::string out;
  for (const auto& l : lines) out += l + separator;
  return out;
}

// Builds the plain key material that the crypto lines were made from: Counting(101) is 101, 102
// and so on up to 130 in the 30th byte.
SrtpKeyMaterial Counting(std::uint8_t first) {
  SrtpKeyMaterial k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

// Reads a fixed character field up to its first NUL, so the field must be terminated; whatever
// lies behind the NUL is not compared.
std::string Str(const auto& field) { return std::string(field.data()); }

// Copies just the used part of the slot, so the comparisons cover its size as well as its bytes.
std::vector<std::uint8_t> Slot(const ParameterSetSlot& s) {
  return std::vector<std::uint8_t>(s.bytes.begin(), s.bytes.begin() + s.size);
}

// The order of the lines matters. The key line stands before both crypto lines because they are
// decrypted with what it supplied, and an attribute after an m= line belongs to that line's
// record. Audio comes first here, so it is record 0 and video is record 1.
const std::string kFull = Lines({
    "v=0",
    kKeyLine,
    "a=type:live",
    "a=duration:20500",
    "a=presentation-timestamp-range:1000/2000",
    "a=timestamp-range:10/20-30/40",
    "m=audio 9 RTP/SAVP 111",
    "a=rtpmap:111 opus/48000/2",
    kAudioCrypto,
    kNum7,
    "a=ssrc:4294967295 cname:x",
    "m=video 9 RTP/SAVP 96",
    "a=rtpmap:96 H264/90000",
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAHpWoLQSZ,aM48gA==",
    kVideoCrypto,
    kNum131070,
    "a=ssrc:305419896",
    "a=orientation:1 extra",
    "a=rotate:270",
    "a=mirror-horizontal:1",
    "a=mirror-vertical:0",
});

TEST(SessionDescription, ReadsAFullDescription) {
  SessionDescription d;
  ASSERT_EQ(ParseSessionDescription(kFull, DevelopmentSecrets(), d), DescriptionParse::kOk);
  ASSERT_EQ(d.media_count, 2u);
  // 25 is the full length of the key text, so the part after its first 16 characters is checked
  // too.
  EXPECT_EQ(std::memcmp(d.stream_key.data(), "stream-key-iv-16-and-more", 25), 0);
  EXPECT_EQ(d.mode, 0);
  EXPECT_TRUE(d.has_duration);
  EXPECT_EQ(d.duration_ms, 20500);

  const MediaRecord& a = d.media[0];
  EXPECT_EQ(a.media_type, kMediaTypeAudio);
  EXPECT_EQ(a.port, 9);
  EXPECT_EQ(Str(a.protocol), "RTP/SAVP");
  EXPECT_EQ(a.payload_type, 111);
  EXPECT_EQ(Str(a.encoding_name), "opus");
  EXPECT_EQ(a.clock_rate, 48000);
  // The third part of opus/48000/2. The video rtpmap has no such part, and its channel count stays
  // 0.
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(Str(a.crypto_suite), "AES_CM_128_HMAC_SHA1_32");
  EXPECT_EQ(a.key_material, Counting(101));
  EXPECT_EQ(a.initial_packet_index, 7);
  // The largest 32-bit value, which a signed 32-bit read could not hold. The cname text after the
  // number is ignored.
  EXPECT_EQ(a.ssrc, 4294967295u);

  const MediaRecord& v = d.media[1];
  EXPECT_EQ(v.media_type, kMediaTypeVideo);
  EXPECT_EQ(v.payload_type, 96);
  EXPECT_EQ(Str(v.encoding_name), "H264");
  EXPECT_EQ(v.clock_rate, 90000);
  EXPECT_EQ(v.channels, 0);
  // The whole text after the payload type is kept, including the parameter sets that are also
  // decoded into their own slots below.
  EXPECT_EQ(Str(v.format_parameters),
            "packetization-mode=1;sprop-parameter-sets=Z0IAHpWoLQSZ,aM48gA==");
  EXPECT_EQ(Str(v.crypto_suite), "AES_CM_128_HMAC_SHA1_80");
  EXPECT_EQ(v.key_material, Counting(1));  // the "|2^31|1:1" suffix is not key material
  EXPECT_EQ(v.initial_packet_index, 131070);
  EXPECT_EQ(v.ssrc, 305419896u);

  EXPECT_TRUE(d.has_video);
  // The line reads "1 extra": the number is taken and the rest of the line dropped. This value and
  // the rotation and mirror flags are checked on the description itself, not on the video record.
  EXPECT_EQ(d.orientation, 1);
  EXPECT_EQ(d.rotation, 270);
  EXPECT_EQ(d.mirror_horizontal, 1);
  EXPECT_EQ(d.mirror_vertical, 0);
  // Four start code bytes, 00 00 00 01, are put in front of the decoded set. The 12 Base64
  // characters before the comma give 9 bytes, so the slot holds 13.
  EXPECT_EQ(Slot(d.sequence_parameter_set),
            (std::vector<std::uint8_t>{0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0x95, 0xa8, 0x2d, 0x04,
                                       0x99}));
  EXPECT_EQ(Slot(d.picture_parameter_set),
            (std::vector<std::uint8_t>{0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80}));

  // In both range lines the audio value comes before the slash and the video value after it. In
  // 10/20-30/40 the pair before the dash holds the starts and the pair after it the ends.
  EXPECT_EQ(d.audio_presentation_start, 1000);
  EXPECT_EQ(d.video_presentation_start, 2000);
  EXPECT_EQ(d.audio_range_start, 10);
  EXPECT_EQ(d.video_range_start, 20);
  EXPECT_EQ(d.audio_range_end, 30);
  EXPECT_EQ(d.video_range_end, 40);
}

// One row for the two table tests: the text to parse and the checks to run on the result. The
// checks return void because ASSERT macros need that; a failed one leaves the lambda alone, and
// the loop goes on to the next row.
struct Case {
  const char* name;
  std::string text;
  std::function<void(const SessionDescription&)> check;
};

TEST(SessionDescription, LineFormsTable) {
  const Case cases[] = {
      {"video first, audio second keeps the m= order",
       Lines({"m=video 1 RTP/AVP 96", "m=audio 2 RTP/AVP 111"}),
       [](const SessionDescription& d) {
         // Must stop the lambda on failure, since the lines below read the second record.
         ASSERT_EQ(d.media_count, 2u);
         EXPECT_EQ(d.media[0].media_type, kMediaTypeVideo);
         EXPECT_EQ(d.media[1].media_type, kMediaTypeAudio);
         EXPECT_EQ(d.media[1].port, 2);
       }},
      {"a third m= line and everything after it are ignored",
       Lines({"m=audio 1 RTP/AVP 111", "m=video 2 RTP/AVP 96", "a=ssrc:5", "m=video 3 RTP/AVP 97",
              "a=ssrc:99", "a=type:playback"}),
       [](const SessionDescription& d) {
         ASSERT_EQ(d.media_count, 2u);
         // Still 5 and not 99: the ssrc after the third m= line must not reach the last record
         // that was kept.
         EXPECT_EQ(d.media[1].ssrc, 5u);
         EXPECT_EQ(d.media[1].payload_type, 96);
         // a=type:playback came after the third m= line, so even an attribute of the whole session
         // is no longer read there.
         EXPECT_EQ(d.mode, 0);
       }},
      {"attributes before the first m= belong to record 0",
       Lines({"a=ssrc:77", "a=rtpmap:96 AV1/90000", "m=video 9 RTP/AVP 96"}),
       [](const SessionDescription& d) {
         // The first m= line takes over record 0 as the earlier attributes left it and must not
         // clear it. That is why the count is 1 and not 2.
         ASSERT_EQ(d.media_count, 1u);
         EXPECT_EQ(d.media[0].ssrc, 77u);
         EXPECT_EQ(Str(d.media[0].encoding_name), "AV1");
       }},
      {"attributes without any m= give no media", Lines({"a=ssrc:77", "a=type:playback"}),
       [](const SessionDescription& d) {
         // The ssrc has no m= line to belong to and adds no media, while the type, which concerns
         // the whole session, still takes effect.
         EXPECT_EQ(d.media_count, 0u);
         EXPECT_FALSE(d.has_video);
         EXPECT_EQ(d.mode, 1);
       }},
      {"mirror value 2 is not a mirror",
       Lines({"m=video 9 RTP/AVP 96", "a=mirror-horizontal:2", "a=mirror-vertical:1"}),
       [](const SessionDescription& d) {
         // Only the value 1 sets a mirror flag; 2 is not treated as true.
         EXPECT_EQ(d.mirror_horizontal, 0);
         EXPECT_EQ(d.mirror_vertical, 1);
       }},
      {"Playback with a capital P selects live", Lines({"a=type:Playback"}),
       [](const SessionDescription& d) { EXPECT_EQ(d.mode, 0); }},
      {"playback selects playback", Lines({"a=type:playback"}),
       [](const SessionDescription& d) { EXPECT_EQ(d.mode, 1); }},
      {"a/b presentation range and missing timestamp range",
       Lines({"a=presentation-timestamp-range:-5/7"}),
       [](const SessionDescription& d) {
         // The values are signed, so parsing accepts -5. Whether a value may be used is decided
         // later by CheckDescription.
         EXPECT_EQ(d.audio_presentation_start, -5);
         EXPECT_EQ(d.video_presentation_start, 7);
         EXPECT_EQ(d.audio_range_start, 0);
         EXPECT_EQ(d.video_range_end, 0);
       }},
      {"partial ranges keep what was read",
       Lines({"a=presentation-timestamp-range:12", "a=timestamp-range:1/2-3"}),
       [](const SessionDescription& d) {
         // The fields are filled from left to right and reading stops at the first one missing. 12
         // sets the audio start alone, and 1/2-3 sets three of the four range values; the others
         // stay 0.
         EXPECT_EQ(d.audio_presentation_start, 12);
         EXPECT_EQ(d.video_presentation_start, 0);
         EXPECT_EQ(d.audio_range_start, 1);
         EXPECT_EQ(d.video_range_start, 2);
         EXPECT_EQ(d.audio_range_end, 3);
         EXPECT_EQ(d.video_range_end, 0);
       }},
      {"a blank before sprop-parameter-sets still yields both sets",
       Lines({"m=video 9 RTP/AVP 96",
              "a=fmtp:96 packetization-mode=1; sprop-parameter-sets=Z0IAHg==,aM4="}),
       [](const SessionDescription& d) {
         EXPECT_EQ(Slot(d.sequence_parameter_set),
                   (std::vector<std::uint8_t>{0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e}));
         EXPECT_EQ(Slot(d.picture_parameter_set),
                   (std::vector<std::uint8_t>{0, 0, 0, 1, 0x68, 0xce}));
       }},
      {"a name that only contains the word is not the parameter sets",
       Lines({"m=video 9 RTP/AVP 96", "a=fmtp:96 sprop-parameter-sets-x=Z0IAHg==,aM4="}),
       [](const SessionDescription& d) {
         // The name must be followed directly by the equals sign. A search for the word alone
         // would find it in sprop-parameter-sets-x and decode the wrong value.
         EXPECT_EQ(d.sequence_parameter_set.size, 0u);
         EXPECT_EQ(d.picture_parameter_set.size, 0u);
       }},
      {"parameter sets of an audio record are not read",
       Lines({"m=audio 9 RTP/AVP 96", "a=fmtp:96 sprop-parameter-sets=Z0IAHg==,aM4="}),
       [](const SessionDescription& d) {
         EXPECT_FALSE(d.has_video);
         EXPECT_EQ(d.sequence_parameter_set.size, 0u);
       }},
      {"format parameters are cut to 255 characters, so a set never exceeds its slot",
       Lines({"m=video 9 RTP/AVP 96",
              "a=fmtp:96 sprop-parameter-sets=" + std::string(332, 'A') + ",aM4="}),
       [](const SessionDescription& d) {
         // sprop-parameter-sets= takes 21 of the 255 characters, which leaves 234 for the set: 58
         // groups of four give 174 bytes, and the last two characters one more.
         EXPECT_EQ(std::strlen(d.media[0].format_parameters.data()), 255u);
         EXPECT_EQ(d.sequence_parameter_set.size, 4u + 175);  // 234 of the 332 remain: 175 bytes
         EXPECT_EQ(d.picture_parameter_set.size, 0u);         // cut off with the rest
       }},
      {"three-field rtpmap is used when the four-field form fails",
       Lines({"m=audio 9 RTP/AVP 0", "a=rtpmap:0 PCMU/8000"}),
       [](const SessionDescription& d) {
         // PCMU/8000 has no channel part, so the longer form does not match and the channel count
         // stays 0.
         EXPECT_EQ(Str(d.media[0].encoding_name), "PCMU");
         EXPECT_EQ(d.media[0].clock_rate, 8000);
         EXPECT_EQ(d.media[0].channels, 0);
       }},
      {"LF, CR and blank lines all separate",
       std::string("m=audio 9 RTP/AVP 111\n\n\r\ra=ssrc:8\ra=rotate:90\n"),
       [](const SessionDescription& d) {
         // A single CR ends a line here as well as LF does, and the empty lines between the
         // separators are passed over.
         EXPECT_EQ(d.media[0].ssrc, 8u);
         EXPECT_EQ(d.media[0].rotation, 90);
       }},
      {"an unknown media type stays 0 but takes a record",
       Lines({"m=text 9 RTP/AVP 98", "m=video 9 RTP/AVP 96"}),
       [](const SessionDescription& d) {
         ASSERT_EQ(d.media_count, 2u);
         // The record is taken although the type is not known, so the video line that follows
         // becomes record 1.
         EXPECT_EQ(d.media[0].media_type, kMediaTypeOther);
         EXPECT_EQ(d.media[0].payload_type, 98);
       }},
      {"the payload type keeps the low 8 bits", Lines({"m=video 9 RTP/AVP 353"}),
       [](const SessionDescription& d) { EXPECT_EQ(d.media[0].payload_type, 97); }},
      {"an undecodable a=key leaves the earlier key", Lines({kKeyLine, "a=key:0OIl"}),
       [](const SessionDescription& d) {
         EXPECT_EQ(std::memcmp(d.stream_key.data(), "stream-key-iv-16", 16), 0);
       }},
      {"a crypto line before the key decrypts with a zero IV, so the material differs",
       Lines({"m=video 9 RTP/SAVP 96", kVideoCrypto, kKeyLine}),
       [](const SessionDescription& d) {
         // The material is decrypted when its line is read, with the key known at that moment; the
         // key line that follows does not repair it. The suite needs no key and is stored as
         // usual.
         EXPECT_EQ(Str(d.media[0].crypto_suite), "AES_CM_128_HMAC_SHA1_80");
         EXPECT_NE(d.media[0].key_material, Counting(1));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new record for each row, so that no value can come from the row before.
    SessionDescription d;
    ASSERT_EQ(ParseSessionDescription(c.text, DevelopmentSecrets(), d), DescriptionParse::kOk);
    c.check(d);
  }
}

TEST(SessionDescription, MalformedInputIsSkippedNeverOverrun) {
  const std::string huge(5000, 'x');
  // Parsing must report kOk for all of these rows, as a bad line is skipped and does not fail the
  // description. In the NUL row the length 46 is 23 bytes of audio line, the NUL and 22 bytes of
  // video line; without it the string would end at the NUL and the parser would never get the
  // second m= line.
  const Case cases[] = {
      {"m= with three fields is not media", Lines({"m=video 9 RTP/AVP", "a=ssrc:4"}),
       [](const SessionDescription& d) {
         // No media is counted, yet the ssrc still lands in record 0, as it does for attributes
         // before the first m= line. Readers of the records must go by media_count.
         EXPECT_EQ(d.media_count, 0u);
         EXPECT_EQ(d.media[0].ssrc, 4u);
       }},
      {"over-long texts are cut to their fields",
       Lines({"m=video 9 " + std::string(300, 'P') + " 96",
              "a=rtpmap:96 " + std::string(100, 'N') + "/90000",
              "a=crypto:1 " + std::string(400, 'S') + " inline:AAAA"}),
       [](const SessionDescription& d) {
         // A 300-character word is read as two 255-character-wide fields: the protocol takes
         // the first (cut to 63), the payload type the rest (not a number, so 0).
         EXPECT_EQ(std::strlen(d.media[0].protocol.data()), 63u);
         EXPECT_EQ(d.media[0].payload_type, 0);
         EXPECT_EQ(d.media[0].port, 9);
         // The name is cut to 66 characters, yet the clock rate after the slash must still be
         // found.
         EXPECT_EQ(std::strlen(d.media[0].encoding_name.data()), 66u);
         EXPECT_EQ(d.media[0].clock_rate, 90000);
         EXPECT_EQ(d.media[0].crypto_suite[0], '\0');  // the 400-character suite breaks the form
       }},
      {"numbers out of range read as 0",
       Lines({"m=video 99999999999 RTP/AVP 96", "a=rotate:99999999999", "a=ssrc:4294967296",
              "a=duration:99999999999999999999"}),
       [](const SessionDescription& d) {
         EXPECT_EQ(d.media[0].port, 0);
         EXPECT_EQ(d.media[0].rotation, 0);
         EXPECT_EQ(d.media[0].ssrc, 0u);
         // Digits that overflow still count as a duration, with the value 0. Text without digits,
         // as in a=duration:abc in the next row, leaves has_duration false.
         EXPECT_TRUE(d.has_duration);
         EXPECT_EQ(d.duration_ms, 0);
       }},
      {"forms without values change nothing",
       Lines({"a=type:", "a=duration:abc", "a=rotate:", "a=crypto:1 X inline:", "a=num:", "a=ssrc:",
              "a=key:", "a=fmtp:96", "m=", "a=rtpmap:96"}),
       [](const SessionDescription& d) {
         EXPECT_EQ(d.session_type[0], '\0');
         EXPECT_FALSE(d.has_duration);
         EXPECT_EQ(d.media_count, 0u);
         // The line names a suite X but has nothing after inline:, so the suite is not stored
         // either.
         EXPECT_EQ(d.media[0].crypto_suite[0], '\0');
       }},
      {"one enormous line", huge + "\r\n" + Lines({"m=audio 9 RTP/AVP 111"}),
       [](const SessionDescription& d) { EXPECT_EQ(d.media_count, 1u); }},
      {"a NUL ends the text",
       std::string("m=audio 9 RTP/AVP 111\r\n\0m=video 9 RTP/AVP 96\r\n", 46),
       [](const SessionDescription& d) { EXPECT_EQ(d.media_count, 1u); }},
      {"an a=num that is not Base58 leaves the index",
       Lines({"m=audio 9 RTP/AVP 111", kNum7, "a=num:0OIl"}),
       [](const SessionDescription& d) { EXPECT_EQ(d.media[0].initial_packet_index, 7); }},
      {"empty description", "",
       [](const SessionDescription& d) {
         EXPECT_EQ(d.media_count, 0u);
         EXPECT_EQ(d.mode, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionDescription d;
    ASSERT_EQ(ParseSessionDescription(c.text, DevelopmentSecrets(), d), DescriptionParse::kOk);
    c.check(d);
  }
}

TEST(SessionDescription, RefusesTextsBeyondTheDescriptionLimit) {
  SessionDescription d;
  std::string text = Lines({"m=audio 9 RTP/AVP 111"});
  // Pads with blanks to exactly the limit, which is still accepted; the one blank added afterwards
  // makes the text too long.
  text.resize(kMaxDescriptionText, ' ');
  EXPECT_EQ(ParseSessionDescription(text, DevelopmentSecrets(), d), DescriptionParse::kOk);
  text.push_back(' ');
  EXPECT_EQ(ParseSessionDescription(text, DevelopmentSecrets(), d), DescriptionParse::kTooLong);
  // The parse before this one read an m= line into the same record, so 0 means that a refused text
  // clears the record as well.
  EXPECT_EQ(d.media_count, 0u);
}

TEST(SessionDescription, EachParseStartsFromAnEmptyRecord) {
  SessionDescription d;
  // Fills the record with both media, a key, a duration and parameter sets, so that the second,
  // much shorter text has something to leave behind.
  ASSERT_EQ(ParseSessionDescription(kFull, DevelopmentSecrets(), d), DescriptionParse::kOk);
  ASSERT_EQ(ParseSessionDescription(Lines({"m=video 9 RTP/AVP 96"}), DevelopmentSecrets(), d),
            DescriptionParse::kOk);
  EXPECT_EQ(d.media_count, 1u);
  EXPECT_EQ(d.media[0].ssrc, 0u);
  // A key left from the earlier description would be used to decrypt the crypto lines of the next.
  EXPECT_EQ(d.stream_key[0], 0);
  EXPECT_FALSE(d.has_duration);
  EXPECT_EQ(d.sequence_parameter_set.size, 0u);
}

// Descriptions whose values would overflow the pipelines' arithmetic, or that leave nothing to
// receive, are refused before anything of them is applied.
TEST(DescriptionCheck, RefusesHostileValuesAndDescriptionsWithoutAUsableStream) {
  // The bounds of a signed 64-bit integer. They still parse as numbers, so the range check and not
  // the parser has to refuse them.
  const std::string kMax = "9223372036854775807";
  const std::string kMin = "-9223372036854775808";
  struct Case {
    const char* what;
    // (prefix, line): the line of the description that begins with the prefix is replaced
    std::vector<std::pair<std::string, std::string>> changed;
    // A single bad value or stream decides the result for the whole description: with VP8 video it
    // is refused although the Opus audio is intact. The accepted limits are 2^48 for the range
    // values and 2^40 for the duration; one more than either is out of range.
    DescriptionCheck expected;
  } cases[] = {
      {"the full description", {}, DescriptionCheck::kUsable},
      {"ranges at the top of their range",
       {{"a=presentation", "a=presentation-timestamp-range:281474976710656/281474976710656"},
        {"a=timestamp", "a=timestamp-range:0/0-281474976710656/281474976710656"}},
       DescriptionCheck::kUsable},
      {"a duration at the limit",
       {{"a=duration", "a=duration:1099511627776"}},
       DescriptionCheck::kUsable},
      {"presentation starts at INT64 bounds",
       {{"a=presentation", "a=presentation-timestamp-range:" + kMax + "/" + kMin}},
       DescriptionCheck::kOutOfRange},
      {"a video presentation start at INT64 max",
       {{"a=presentation", "a=presentation-timestamp-range:0/" + kMax}},
       DescriptionCheck::kOutOfRange},
      {"timestamp ranges at INT64 bounds",
       {{"a=timestamp", "a=timestamp-range:" + kMin + "/" + kMin + "-" + kMax + "/" + kMax}},
       DescriptionCheck::kOutOfRange},
      {"a video range end just past the limit",
       {{"a=timestamp", "a=timestamp-range:0/0-0/281474976710657"}},
       DescriptionCheck::kOutOfRange},
      {"a negative audio range start",
       {{"a=timestamp", "a=timestamp-range:-1/0-0/0"}},
       DescriptionCheck::kOutOfRange},
      {"a duration near INT64 max",
       {{"a=duration", "a=duration:" + kMax}},
       DescriptionCheck::kOutOfRange},
      {"a duration past the limit",
       {{"a=duration", "a=duration:1099511627777"}},
       DescriptionCheck::kOutOfRange},
      {"a negative duration", {{"a=duration", "a=duration:-1"}}, DescriptionCheck::kOutOfRange},
      {"a media of no known kind",
       {{"m=video", "m=wideo 9 RTP/SAVP 96"}},
       DescriptionCheck::kNoUsableStream},
      {"video nobody decodes",
       {{"a=rtpmap:96", "a=rtpmap:96 VP8/90000"}},
       DescriptionCheck::kNoUsableStream},
      {"sound that is not Opus",
       {{"a=rtpmap:111", "a=rtpmap:111 PCMU/8000/1"}},
       DescriptionCheck::kNoUsableStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    // The line is taken by value because the elements of an initializer list are const and it may
    // be replaced below.
    for (std::string line :
         {std::string("v=0"), std::string(kKeyLine), std::string("a=type:playback"),
          std::string("a=duration:20500"), std::string("a=presentation-timestamp-range:1000/2000"),
          std::string("a=timestamp-range:10/20-30/40"), std::string("m=audio 9 RTP/SAVP 111"),
          std::string("a=rtpmap:111 opus/48000/2"), std::string(kAudioCrypto),
          std::string("m=video 9 RTP/SAVP 96"), std::string("a=rtpmap:96 H264/90000"),
          std::string(kVideoCrypto)}) {
      for (const auto& [prefix, replacement] : c.changed) {
        // The prefix has to pick out one line, which is why the rtpmap rows include the payload
        // type. A prefix that matches nothing changes nothing, and a row that expects kUsable
        // would then pass without testing its value.
        if (line.starts_with(prefix)) line = replacement;
      }
      text += line + "\r\n";
    }
    SessionDescription d;
    // Parsing succeeds for the refused rows too; CheckDescription is a separate step that has to
    // run before the values are used.
    ASSERT_EQ(ParseSessionDescription(text, DevelopmentSecrets(), d), DescriptionParse::kOk);
    EXPECT_EQ(CheckDescription(d), c.expected);
  }
  // No media at all.
  SessionDescription empty;
  ASSERT_EQ(ParseSessionDescription(Lines({"v=0", "s=x"}), DevelopmentSecrets(), empty),
            DescriptionParse::kOk);
  EXPECT_EQ(CheckDescription(empty), DescriptionCheck::kNoUsableStream);
}

}  // namespace
}  // namespace quorix::stream
