// Reading the two length-prefixed replies, the status reply's byte rule, and taking the "sdp"
// member out of the description reply with json-parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scripted_wire.h"
#include "stream/session_replies.h"

namespace quorix::stream {
namespace {

using Wire = testing::ScriptedWire<std::vector<std::uint8_t>>;

// The announced length and the number of body bytes are separate, so a prefix can promise more
// than follows: Framed(10, 4) is 00 00 00 0a and then abcd. The body repeats the alphabet, so that
// misplaced bytes show.
std::vector<std::uint8_t> Framed(std::uint32_t n, std::size_t actual) {
  std::vector<std::uint8_t> v = {static_cast<std::uint8_t>(n >> 24),
                                 static_cast<std::uint8_t>(n >> 16),
                                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  for (std::size_t i = 0; i < actual; ++i) v.push_back(static_cast<std::uint8_t>('a' + i % 26));
  return v;
}

TEST(ReadReply, TakesOneLengthPrefixedReplyWithinItsLimit) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    long result;
    // Counts the calls to receive: one for the prefix and one for the body. A 1 shows that the
    // length was refused before any of the body was asked for, even where, as with 8193, the bytes
    // were there.
    int receives;
  };
  const Case cases[] = {
      {"ordinary reply", Framed(5, 5), 5, 2},
      {"exactly the limit", Framed(8192, 8192), 8192, 2},
      {"length 0 fails", Framed(0, 0), -1, 1},
      {"one byte over the limit fails before reading on", Framed(8193, 8193), -1, 1},
      {"huge length fails", Framed(0xFFFFFFFF, 10), -1, 1},
      {"peer closes inside the prefix", {0, 0}, -1, 1},
      {"peer closes inside the body", Framed(10, 4), -1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire wire{c.bytes};
    std::vector<std::uint8_t> buffer(kReplyBufferSize);
    EXPECT_EQ(ReadReply(wire.receive(), buffer), c.result);
    EXPECT_EQ(wire.receives, c.receives);
    // Also guards the iterators: a failed row has the result -1, and the row with two bytes has no
    // prefix of four to step over.
    if (c.result > 0) {
      EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + c.result),
                std::vector<std::uint8_t>(c.bytes.begin() + 4, c.bytes.end()));
    }
  }
  // The 5 bytes would fit into 100, but the buffer is measured against the largest reply and
  // refused before anything is received.
  std::vector<std::uint8_t> small(100);
  Wire wire{Framed(5, 5)};
  EXPECT_EQ(ReadReply(wire.receive(), small), -1);  // a buffer below the limit is refused
  EXPECT_EQ(wire.receives, 0);
}

TEST(ReadReply, TreatsAFailedReceiveAsFailure) {
  std::vector<std::uint8_t> buffer(kReplyBufferSize);
  EXPECT_EQ(ReadReply([](std::uint8_t*, std::size_t) -> long { return -1; }, buffer), -1);
  // A receive function that was never set must give the same failure result and not be called.
  EXPECT_EQ(ReadReply(ReceiveExactFunction{}, buffer), -1);
}

TEST(StatusReply, AcceptsSevenBitBytesAndFFOnly) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool accepted;
  };
  // 0x80 and 0xFE are the two ends of the refused range. An empty reply passes this rule, since it
  // looks at bytes and not at content.
  const Case cases[] = {
      {{'{', '}'}, true}, {{0x00, 0x7F, 0xFF}, true}, {{'{', 0x80, '}'}, false},
      {{0xFE}, false},    {{0xC3, 0xA9}, false},  // UTF-8 is not accepted either
      {{}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusReplyBytesAcceptable(c.bytes), c.accepted);
}

// Copies the characters without a terminating NUL, so the functions under test have to go by the
// length.
std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(StatusReply, AcceptsOnlyJsonWithoutAnErrorMember) {
  struct Case {
    std::string reply;
    StatusCheck result;
  };
  // The member named error counts by being there, so null is an error too. The byte rule comes
  // before the JSON parser: the C3 A9 row gives kBadBytes, while a stray FF after the closing
  // brace passes the rule and then fails as JSON.
  const Case cases[] = {
      {R"({"apiVersion":"0.1","data":{"ok":true}})", StatusCheck::kAccepted},
      {"{}", StatusCheck::kAccepted},
      {R"({"error":{"code":401,"message":"bad signature"}})", StatusCheck::kError},
      {R"({"data":{},"error":null})", StatusCheck::kError},
      {"not json", StatusCheck::kNotJson},
      {"{\"data\":\"\xC3\xA9\"}", StatusCheck::kBadBytes},
      // 0xFF passes the byte rule, and json-parser keeps it inside a string.
      {"{\"data\":\"\xFF\"}", StatusCheck::kAccepted},
      {"{\"data\":1}\xFF", StatusCheck::kNotJson},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(CheckStatusReply(Bytes(c.reply)), c.result);
  }
}

TEST(ExtractDescription, TakesTheSdpStringMember) {
  struct Case {
    const char* name;
    std::string reply;
    DescriptionExtract result;
    std::string text;
  };
  // 8191 characters and the NUL make 8192 bytes, the most that fits. The JSON around the text
  // brings this reply to 8201 bytes, more than ReadReply would take, so the limit is tested here
  // on its own.
  const std::string long_sdp(8191, 'v');
  const Case cases[] = {
      {"sdp member", R"({"apiVersion":"0.1","sdp":"v=0\r\nm=audio 9 RTP/AVP 111\r\n"})",
       DescriptionExtract::kFound, "v=0\r\nm=audio 9 RTP/AVP 111\r\n"},
      {"not JSON", "sdp=v=0", DescriptionExtract::kNotJson, ""},
      {"truncated JSON", R"({"sdp":"v=0)", DescriptionExtract::kNotJson, ""},
      {"no sdp member", R"({"data":{"sdp":"nested"}})", DescriptionExtract::kEmpty, ""},
      {"name must match exactly", R"({"SDP":"x","sdp2":"y"})", DescriptionExtract::kEmpty, ""},
      {"a non-string sdp is skipped for a later string", R"({"sdp":5,"sdp":"m=x"})",
       DescriptionExtract::kFound, "m=x"},
      {"array root has no members", R"(["sdp","x"])", DescriptionExtract::kEmpty, ""},
      {"longest text that fits", R"({"sdp":")" + long_sdp + "\"}", DescriptionExtract::kFound,
       long_sdp},
      {"8192 bytes is too long", R"({"sdp":")" + long_sdp + "v\"}", DescriptionExtract::kEmpty, ""},
      {"an escaped NUL ends the text", R"({"sdp":"v=0\u0000m=video"})", DescriptionExtract::kFound,
       "v=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled with z and a length of 99 so that stale output shows: on failure too, the text must
    // be ended at its first byte and the length set to 0.
    std::vector<char> description(kDescriptionBufferSize, 'z');
    std::size_t length = 99;
    EXPECT_EQ(ExtractDescription(Bytes(c.reply), description, length), c.result);
    EXPECT_EQ(length, c.text.size());
    EXPECT_EQ(std::string(description.data()), c.text);
  }
}

}  // namespace
}  // namespace quorix::stream
