// The reply half of an attempt, fed as the bytes a connection would deliver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "development_secrets.h"
#include "scripted_wire.h"
#include "stream/description_exchange.h"

namespace quorix::stream {
namespace {

// Puts the length in front of the text as four bytes, most significant first. Each cast keeps the
// low 8 bits of the shifted value, so the 8 bytes of "sdp: v=0" are sent as 00 00 00 08 and then
// the text.
std::string Framed(const std::string& json) {
  const auto n = static_cast<std::uint32_t>(json.size());
  std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
  return out + json;
}

using Wire = testing::ScriptedWire<std::string>;
using testing::DevelopmentSecrets;

const std::string kOk = Framed(R"({"apiVersion":"0.1","data":{}})");
// In a raw string the \r\n stay as backslash escapes, as JSON requires; the line breaks appear
// when the reply is parsed.
const std::string kSdp =
    Framed(R"({"apiVersion":"0.1","sdp":"v=0\r\na=type:playback\r\na=duration:20500\r\n)"
           R"(m=video 9 RTP/SAVP 96\r\na=rtpmap:96 H264/90000\r\na=ssrc:42\r\n"})");

TEST(DescriptionExchange, ReadsBothRepliesAndParsesTheDescription) {
  struct Case {
    const char* name;
    std::string wire;
    DescriptionOutcome outcome;
  };
  // Where the status reply is bad, a good description still follows it, so the outcome shows that
  // the status alone ends the run. The oversized length 00 00 20 01 is 8193, one above the largest
  // reply accepted.
  const Case cases[] = {
      {"status and description", kOk + kSdp, DescriptionOutcome::kDescribed},
      {"a description reply without sdp is an empty description", kOk + Framed(R"({"data":{}})"),
       DescriptionOutcome::kDescribed},
      {"status reply of length 0", std::string(4, '\0') + kSdp,
       DescriptionOutcome::kStatusUnreadable},
      {"nothing at all", "", DescriptionOutcome::kStatusUnreadable},
      {"error reply", Framed(R"({"error":{"code":403,"message":"denied"}})") + kSdp,
       DescriptionOutcome::kStatusRejected},
      {"status not JSON", Framed("<html>") + kSdp, DescriptionOutcome::kStatusRejected},
      {"status with a high byte", Framed("{\"data\":\"\xC3\xA9\"}") + kSdp,
       DescriptionOutcome::kStatusRejected},
      {"connection closes after the status", kOk, DescriptionOutcome::kReplyUnreadable},
      {"oversized description reply", kOk + std::string("\x00\x00\x20\x01", 4),
       DescriptionOutcome::kReplyUnreadable},
      {"description not JSON", kOk + Framed("sdp: v=0"), DescriptionOutcome::kReplyNotJson},
  };
  // One exchange serves all the cases, so a failed run must leave nothing behind that changes the
  // next.
  DescriptionExchange exchange(DevelopmentSecrets());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire wire{c.wire};
    SessionDescription d;
    EXPECT_EQ(exchange.Run(wire.receive(), d), c.outcome);
  }

  // The literal is split because \x04 would otherwise take the hex digits a to d into the escape.
  // The explicit length 8 keeps the zero bytes, at which a plain C string would end.
  const std::string media_frame(
      "$\x00\x00\x04"
      "abcd",
      8);
  Wire wire{kOk + kSdp + media_frame};
  SessionDescription d;
  ASSERT_EQ(exchange.Run(wire.receive(), d), DescriptionOutcome::kDescribed);
  EXPECT_EQ(d.mode, 1);
  EXPECT_EQ(d.duration_ms, 20500);
  ASSERT_EQ(d.media_count, 1u);
  EXPECT_EQ(d.media[0].ssrc, 42u);
  // Nothing of the media that follows was consumed.
  EXPECT_EQ(wire.pos, wire.bytes.size() - media_frame.size());
}

}  // namespace
}  // namespace quorix::stream
