// The playback window choice, the payload text and the signed, framed request. Expected bytes
// were computed once with Python (hashlib, hmac and the cryptography package's AESGCM) from the
// same inputs; verify_request.py checks a request written by this code with such code at run time.
#include <gtest/gtest.h>
#include <json.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "stream/playback_window.h"
#include "stream/request_payload.h"
#include "stream/session_request.h"
#include "stream/wall_clock.h"

namespace quorix::stream {
namespace {

// The development defaults, spelled out so the answers do not move with the build cache.
RequestSecrets DevelopmentSecrets() {
  RequestSecrets s;
  s.passphrase = "quorix-development-request-passphrase-0123456789abcdef0123456789";
  s.iv_text = "quorix-dev-iv-16";
  s.alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  s.signing_key = "quorix-development-signing-key-0";
  return s;
}

// This text is both the answer expected from FormatPayload(LiveFields()) and the input of the
// signed request tests. A change to it also means new encoded payloads, signatures and sizes
// further down.
constexpr char kLivePayload[] =
    "{\"data\":{\"operatingSystemName\":\"Windows 10 Pro\",\"operatingSystemVersion\":\"10.0.19045\","
    "\"deviceId\":\"4c4c4544-0042-3510-8052-b4c04f4e3232\",\"secretKey\":\"s3cr3t-KEY\","
    "\"platform\":\"Windows\",\"serviceName\":\"LiveStreaming\",\"serviceType\":\"Pull\","
    "\"streamType\":\"Live\",\"streamId\":\"cam-01\",\"timestamp\":1700000000123}}";

// A complete set that formats to kLivePayload. The tests start from it and change just the fields
// they are about, so a refusal can be traced to that change.
PayloadFields LiveFields() {
  PayloadFields f;
  f.operating_system_name = "Windows 10 Pro";
  f.operating_system_version = "10.0.19045";
  f.device_id = "4c4c4544-0042-3510-8052-b4c04f4e3232";
  f.secret_key = "s3cr3t-KEY";
  f.stream_id = "cam-01";
  f.mode = kSessionModeLive;
  f.timestamp_ms = 1700000000123;
  return f;
}

// Returns a view into the buffer, not a copy; it shows other text once the buffer is formatted
// again.
std::string_view Text(std::span<const char> buffer, std::size_t length) {
  return {buffer.data(), length};
}

// ---------------------------------------------------------------------------------------------
// Playback window

struct WindowStep {
  const char* name;
  // The table keeps the input and the loop works on a copy, because SelectPlaybackWindow writes
  // its choice into the window it is given.
  PlaybackWindow before;
  WindowSelection outcome;
  std::int32_t exponent_after;
  std::int64_t start_after, end_after;
  // In the table the start operator is 5 for a first window and 3 for a later one, and the end
  // operator is 6 for both. At the end of the recording operators and values stay 0, so there is
  // nothing to ask for.
  std::int32_t start_operator;
  std::int64_t start_value;
  std::int32_t end_operator;
  std::int64_t end_value;
};

// Mind the units: the duration is in milliseconds, the start in seconds. Duration 0 stands for
// "not known yet" and leads to a first window.
PlaybackWindow Window(std::int64_t duration, std::int32_t exponent, std::int64_t start) {
  PlaybackWindow w;
  w.duration_ms = duration;
  w.exponent = exponent;
  w.start_s = start;
  return w;
}

// Takes the window by value and returns the changed copy, so it can wrap Window inside a table
// row.
PlaybackWindow Capped(PlaybackWindow w, std::int64_t max_length_s) {
  w.max_length_s = max_length_s;
  return w;
}

TEST(PlaybackWindow, ChoosesTheWindowTheServiceIsAskedFor) {
  // The length is 4 s shifted left by the exponent: 1 gives 8 s, 4 gives 64 s, 9 gives 2048 s. The
  // end is then cut at the duration in whole seconds, rounded up: start 16 with exponent 1 would
  // end at 24, but 20500 ms counts as 21 s, so the window is 16 to 21. Exponent 9 drops to 8 even
  // when the cap has shortened the window.
  const WindowStep steps[] = {
      // The start stays at 0 until the window is complete, so a first window cut short is
      // asked for again.
      {"first window of a recording", Window(0, 1, 0), WindowSelection::kFirstWindow, 1, 0, 8, 5, 0,
       6, 8000},
      {"window cut at the rounded-up duration", Window(20500, 1, 16), WindowSelection::kNextWindow,
       1, 16, 21, 3, 16000, 6, 21000},
      {"start at the end ends the recording", Window(20500, 1, 21),
       WindowSelection::kEndOfRecording, 1, 21, 21, 0, 0, 0, 0},
      {"exponent 9 asks for 2048 s and drops back to 8", Window(10000000, 9, 100),
       WindowSelection::kNextWindow, 8, 100, 2148, 3, 100000, 6, 2148000},
      {"exponent 8 asks for 1024 s", Window(10000000, 8, 0), WindowSelection::kNextWindow, 8, 0,
       1024, 3, 0, 6, 1024000},
      {"whole seconds round up", Window(20001, 3, 0), WindowSelection::kNextWindow, 3, 0, 21, 3, 0,
       6, 21000},
      // A start past the end (a seek beyond the recording) must not ask for a backwards window.
      {"start beyond the end ends the recording", Window(20500, 1, 30),
       WindowSelection::kEndOfRecording, 1, 30, 21, 0, 0, 0, 0},
      {"first window with exponent 2", Window(0, 2, 0), WindowSelection::kFirstWindow, 2, 0, 16, 5,
       0, 6, 16000},
      // The lead's cap keeps the form (whole seconds from the start) and shortens the length.
      {"a 64 s window capped to 60 s", Capped(Window(3600000, 4, 56), 60),
       WindowSelection::kNextWindow, 4, 56, 116, 3, 56000, 6, 116000},
      {"a 2048 s window capped to 32 s", Capped(Window(36000000, 9, 1000), 32),
       WindowSelection::kNextWindow, 8, 1000, 1032, 3, 1000000, 6, 1032000},
      {"a window under the cap keeps its length", Capped(Window(3600000, 2, 8), 60),
       WindowSelection::kNextWindow, 2, 8, 24, 3, 8000, 6, 24000},
      {"the cap still ends at the recording's end", Capped(Window(20500, 4, 16), 60),
       WindowSelection::kNextWindow, 4, 16, 21, 3, 16000, 6, 21000},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    PlaybackWindow w = s.before;
    EXPECT_EQ(SelectPlaybackWindow(w), s.outcome);
    EXPECT_EQ(w.exponent, s.exponent_after);
    EXPECT_EQ(w.start_s, s.start_after);
    // Checked at the end of the recording too, where end_s still receives the rounded-up duration,
    // such as 21 for a start of 30.
    EXPECT_EQ(w.end_s, s.end_after);
    EXPECT_EQ(w.start_operator, s.start_operator);
    EXPECT_EQ(w.start_value_ms, s.start_value);
    EXPECT_EQ(w.end_operator, s.end_operator);
    EXPECT_EQ(w.end_value_ms, s.end_value);
  }
}

TEST(PlaybackWindow, NonsenseExponentsStayDefined) {
  PlaybackWindow w = Window(0, 1000, 0);
  EXPECT_EQ(SelectPlaybackWindow(w), WindowSelection::kFirstWindow);
  // The exponent is clamped in the window itself, so the next selection starts from a value in
  // range.
  EXPECT_EQ(w.exponent, kMaxWindowExponent);
  // Shifting by 1000 would be undefined; a positive end shows that the clamp came before the shift
  // and that the result still fits in milliseconds.
  EXPECT_GT(w.end_value_ms, 0);
  w = Window(0, -5, 0);
  EXPECT_EQ(SelectPlaybackWindow(w), WindowSelection::kFirstWindow);
  EXPECT_EQ(w.end_value_ms, 4000);  // treated as exponent 0
}

TEST(PlaybackWindow, HostileDurationsAndStartsStayInsideTheRange) {
  // A duration near the top of the range (from a hostile description) and starts from seeks at
  // either end: every figure stays defined (UBSan would report an overflow) and the window never
  // runs backwards.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The largest duration rounds up to 9223372036854776 s, which in milliseconds is 193 above the
  // 64-bit limit, so turning the end back into milliseconds can overflow. A duration of kMax - 999
  // is the largest to which 999 can be added for rounding without overflow.
  const PlaybackWindow windows[] = {
      Window(kMax, 1, 0),        Window(kMax, 1, kMax / 1000 - 3),
      Window(kMax, 9, kMax - 1), Window(kMax, 1, kMax),
      Window(kMax, 1, kMin),     Window(kMin, 1, 0),
      Window(kMax - 999, 1, 16), Window(kMax, 40, kMax / 2),
      Window(-1, 1, kMin),
  };
  for (const PlaybackWindow& before : windows) {
    SCOPED_TRACE(::testing::Message()
                 << "duration " << before.duration_ms << " start " << before.start_s);
    PlaybackWindow w = before;
    const WindowSelection outcome = SelectPlaybackWindow(w);
    // Just two outcomes are allowed. None of these durations is 0, so even the negative ones must
    // not be taken for an unknown duration and start a first window.
    if (outcome == WindowSelection::kNextWindow) {
      // Strictly greater, so an empty window is not asked for either. The values in milliseconds
      // are checked on their own, since limiting them to the range could make them equal while the
      // seconds still differ.
      EXPECT_GT(w.end_s, w.start_s);
      EXPECT_GT(w.end_value_ms, w.start_value_ms);
      EXPECT_GE(w.end_value_ms, 0);
    } else {
      EXPECT_EQ(outcome, WindowSelection::kEndOfRecording);
    }
  }
}

TEST(PlaybackWindow, AWindowCutShortTwiceAtTheSamePointIsPassed) {
  struct Step {
    const char* name;
    int reason;
    // Counted in seconds from the window's current start, not from the start of the recording, and
    // it may lie beyond the window's end.
    std::int64_t reached_s;
    bool passed;
    std::int64_t start_after;
  };
  // The window is 16 to 32 s; the same damage at 3 s into it twice moves the start to 20 s.
  const Step steps[] = {
      {"first cut", 1, 3, false, 16},
      {"a cut elsewhere is a new first", 1, 5, false, 16},
      {"another reason is a new first", 2, 5, false, 16},
      {"the same cut again passes it", 2, 5, true, 22},
      {"at the new start, remembered afresh", 2, 0, false, 22},
      {"passing at the start moves one second", 2, 0, true, 23},
      {"first cut near the end", 1, 40, false, 23},
      {"a pass never goes beyond the window's end", 1, 40, true, 32},
  };
  // No selection runs here, so the end is set by hand. A pass moves the start to start + reached +
  // 1: in the fourth step 16 + 5 + 1 = 22, in the sixth 22 + 0 + 1 = 23. In the last one 23 + 40 +
  // 1 = 64 is held at the end, 32.
  PlaybackWindow w = Window(100000, 2, 16);
  w.end_s = 32;
  // One memory serves all the steps, so each row depends on the rows before it; a new row in the
  // middle changes the outcome of those after it.
  WindowDamage damage;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(PassRepeatedDamage(w, damage, s.reason, s.reached_s), s.passed);
    EXPECT_EQ(w.start_s, s.start_after);
    // Passing damage moves the start only; the exponent, and with it the length of the next
    // window, is kept.
    EXPECT_EQ(w.exponent, 2);
  }
  // Nothing is left of a window at the very end of the range: the start stays put.
  PlaybackWindow top = Window(100000, 2, std::numeric_limits<std::int64_t>::max() - 1);
  // Start and end are equal, and adding the reached seconds to the start would overflow.
  top.end_s = top.start_s;
  WindowDamage at_top;
  EXPECT_FALSE(PassRepeatedDamage(top, at_top, 1, std::numeric_limits<std::int64_t>::max()));
  // True means that the damage was seen a second time, not that the start moved: the check below
  // finds it in place.
  EXPECT_TRUE(PassRepeatedDamage(top, at_top, 1, std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(top.start_s, std::numeric_limits<std::int64_t>::max() - 1);
  // Nor does a window spanning more than the range (a start that no selection would leave).
  PlaybackWindow wide = Window(100000, 2, std::numeric_limits<std::int64_t>::min());
  // From the lowest 64-bit value to 5 is more than the type can hold, so working out end - start
  // would overflow. The move itself is ordinary: 3 + 1 seconds from the start.
  wide.end_s = 5;
  WindowDamage at_bottom;
  EXPECT_FALSE(PassRepeatedDamage(wide, at_bottom, 1, 3));
  EXPECT_TRUE(PassRepeatedDamage(wide, at_bottom, 1, 3));
  EXPECT_EQ(wide.start_s, std::numeric_limits<std::int64_t>::min() + 4);
}

TEST(PlaybackWindow, TheEndIsKnownOnlyWithTheDuration) {
  EXPECT_FALSE(PlaybackWindowAtEnd(Window(0, 1, 100)));  // duration unknown: the first window
  // The recording counts as 21 s long, so a start at 20 still has its last, partly filled second
  // ahead.
  EXPECT_FALSE(PlaybackWindowAtEnd(Window(20500, 1, 20)));
  EXPECT_TRUE(PlaybackWindowAtEnd(Window(20500, 1, 21)));  // whole seconds, rounded up
  EXPECT_TRUE(PlaybackWindowAtEnd(Window(20500, 1, 61)));  // a seek beyond the end
}

TEST(PlaybackWindow, SeekLineNamesStartAndEndInSeconds) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  PlaybackWindow w = Window(20500, 1, 16);
  // The selection has to come first, because it fills in the end that the line prints: 16 + 8 =
  // 24, cut to 21.
  ASSERT_EQ(SelectPlaybackWindow(w), WindowSelection::kNextWindow);
  WriteSeekLine(f, w);
  // The same stream is written and then read, and C requires a repositioning call between the two.
  std::rewind(f);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "seek 16 to 21\n");
  std::fclose(f);
}

// ---------------------------------------------------------------------------------------------
// Payload

TEST(RequestPayload, FormatsLiveAndPlaybackTexts) {
  std::vector<char> buffer(kPayloadBufferSize, 'x');
  std::size_t n = FormatPayload(LiveFields(), buffer);
  EXPECT_EQ(Text(buffer, n), kLivePayload);
  // The length leaves out the NUL, so the text takes 301 bytes of buffer; RefusesWhatMayNotBeSent
  // checks that limit from both sides.
  EXPECT_EQ(n, 300u);
  EXPECT_EQ(buffer[n], '\0');
  EXPECT_EQ(buffer.back(), '\0');  // the whole buffer was cleared first

  PayloadFields p = LiveFields();
  p.mode = kSessionModePlayback;
  // Playback sends playbackId in place of streamId, so a stream id that happens to be set must not
  // show up in the text.
  p.stream_id = "must-not-appear";
  p.playback_id = "rec-7";
  p.start_operator = 3;
  p.start_value_ms = 16000;
  p.end_operator = 6;
  p.end_value_ms = 21000;
  // The buffer still holds the live text, so this also shows that one payload leaves nothing
  // behind in the next.
  n = FormatPayload(p, buffer);
  EXPECT_EQ(Text(buffer, n),
            "{\"data\":{\"operatingSystemName\":\"Windows 10 Pro\",\"operatingSystemVersion\":"
            "\"10.0.19045\",\"deviceId\":\"4c4c4544-0042-3510-8052-b4c04f4e3232\",\"secretKey\":"
            "\"s3cr3t-KEY\",\"platform\":\"Windows\",\"serviceName\":\"LiveStreaming\","
            "\"serviceType\":\"Pull\",\"streamType\":\"Playback\",\"playbackId\":\"rec-7\","
            "\"timestamp\":1700000000123},\"params\":{\"startTimestamp\":{\"comparisonOperator\":3,"
            "\"value\":16000},\"endTimestamp\":{\"comparisonOperator\":6,\"value\":21000}}}");
}

// Looks up data.<name> in a parsed payload and returns it as a string, or "<missing>".
std::string DataMember(const json_value* root, const char* name) {
  // Null is what the parser returns for text it rejects; the separate answer tells that apart from
  // a member that is not there.
  if (root == nullptr || root->type != json_object) return "<not json>";
  for (unsigned i = 0; i < root->u.object.length; ++i) {
    const auto& entry = root->u.object.values[i];
    if (std::strcmp(entry.name, "data") != 0 || entry.value->type != json_object) continue;
    const json_value* data = entry.value;
    for (unsigned j = 0; j < data->u.object.length; ++j) {
      // Returns the first member that has the name and a string value. A number, such as the
      // timestamp, is reported as missing.
      if (std::strcmp(data->u.object.values[j].name, name) == 0 &&
          data->u.object.values[j].value->type == json_string) {
        // Copies by length, so a value with a NUL inside would not be cut short.
        return std::string(data->u.object.values[j].value->u.string.ptr,
                           data->u.object.values[j].value->u.string.length);
      }
    }
  }
  return "<missing>";
}

TEST(RequestPayload, QuotesAndControlCharactersCannotRewriteTheRequest) {
  PayloadFields f = LiveFields();
  // Without escaping, this adds a streamId member right after secretKey. As secretKey comes before
  // the real streamId in the text, DataMember would find the added one first, and the check for
  // "cam-01" would fail.
  const std::string hostile_secret = "x\",\"streamId\":\"other-camera";
  const std::string hostile_name = "Win\\dows\n\t\x01";
  f.secret_key = hostile_secret;
  f.operating_system_name = hostile_name;
  std::vector<char> buffer(kPayloadBufferSize);
  const std::size_t n = FormatPayload(f, buffer);
  ASSERT_GT(n, 0u);
  json_settings settings = {};
  json_value* root = json_parse_ex(&settings, buffer.data(), n, nullptr);
  ASSERT_NE(root, nullptr) << Text(buffer, n);
  // Comparing the parsed value with the original covers both directions: nothing breaks out of the
  // string, and the reader gets back exactly what was put in.
  EXPECT_EQ(DataMember(root, "secretKey"), hostile_secret);
  EXPECT_EQ(DataMember(root, "operatingSystemName"), hostile_name);
  EXPECT_EQ(DataMember(root, "streamId"), "cam-01");
  // The parser allocates the tree and the caller has to free it.
  json_value_free(root);
}

TEST(RequestPayload, RefusesWhatMayNotBeSent) {
  struct Case {
    const char* name;
    PayloadFields fields;
    std::size_t buffer_size;
  };
  PayloadFields bad_mode = LiveFields();
  bad_mode.mode = static_cast<SessionMode>(2);  // neither live nor playback
  PayloadFields no_time = LiveFields();
  no_time.timestamp_ms = 0;
  // One byte over the limit for a single text. The buffer has its usual size, so the refusal comes
  // from the text's own length.
  const std::string long_text(kPayloadTextLimit + 1, 'a');
  PayloadFields long_id = LiveFields();
  long_id.stream_id = long_text;
  // Three rows are refused for their content and two for the buffer's size. With 300 bytes the
  // text itself would fit, but not its NUL.
  const Case cases[] = {
      {"unknown mode", bad_mode, kPayloadBufferSize},
      {"timestamp 0", no_time, kPayloadBufferSize},
      {"text over 256 bytes", long_id, kPayloadBufferSize},
      {"one byte short of the NUL", LiveFields(), 300},
      {"far too small", LiveFields(), 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> buffer(c.buffer_size, 'x');
    // Length 0 is the only sign of refusal and gives no reason, so the table can check just that
    // and the cleared buffer.
    EXPECT_EQ(FormatPayload(c.fields, buffer), 0u);
    for (char ch : buffer) ASSERT_EQ(ch, '\0');  // nothing half-written is left behind
  }
  std::vector<char> exact(301);
  EXPECT_EQ(FormatPayload(LiveFields(), exact), 300u);
}

TEST(WallClock, ConvertsFileTimeToMillisecondsSince1970) {
  // 2023-11-14 22:13:20.123 UTC is 1700000000123 ms after the epoch.
  const std::uint64_t file_time = kFileTimeUnixEpoch + 1700000000ULL * 10000000ULL + 1234567;
  // The file time counts steps of 100 ns, so its last 1234567 steps already contain the 123 ms.
  // The second argument must not be added on top of them.
  EXPECT_EQ(MillisecondsSince1970(file_time, 123), 1700000000123);
  EXPECT_EQ(MillisecondsSince1970(kFileTimeUnixEpoch, 0), 0);
  // One step before the epoch already gives 0, which is also the timestamp FormatPayload refuses.
  // An unusable clock therefore ends in no payload, not in a wrong time.
  EXPECT_EQ(MillisecondsSince1970(kFileTimeUnixEpoch - 1, 5), 0);  // before 1970
  EXPECT_EQ(MillisecondsSince1970(file_time, 1000), 0);            // not a millisecond field
}

// ---------------------------------------------------------------------------------------------
// Signed request

struct RequestAnswer {
  const char* name;
  std::string_view payload;
  std::string_view key;
  const char* encoded_payload;
  const char* signature;
  // Counts the envelope's text only; the wire adds four bytes, so 517 becomes 521.
  std::size_t envelope_size;
  // The envelope size as a big-endian number: 0x0205 is 517 and 0xE6 is 230.
  std::uint8_t prefix[4];
};

TEST(SessionRequest, ProducesTheKnownBytes) {
  // Both answers come from one SessionRequest, the shorter one second, so leftovers of the
  // 517-byte envelope would show up in the 230-byte one.
  const RequestAnswer answers[] = {
      {"300-byte live payload",
       kLivePayload,
       "AK-0001",
       "74ov6MdAj9pkhfzQse4aYzAticxH7uTEus6x4zWce8b8ALSVFxaH9uLXKbGGw2ycu8GYzUoY8RWuTqBP8agT1woe"
       "Et6qYEVCPkHRgwrvwhamm4wXxuBXazSCvJHKhZqvczvFSR422Xdc5fz992ZFu6qG3hD1gnzA3Ujg9JhUUCyE8G8Q"
       "M4Cq3kp1RvCRwWqjuBp59PMJsE9iuCpS8EAHmDrB3FwKEwgw7ZCHQy261E1sznHQ6xJc5HtsJ8feifTX4JvpS1Y8"
       "hXiKGZkn2XngRRHmPhLGvWbuF1VLG8FkwGwFkn4tDZPnnDEMXWatbEw7MmkVYxTkHdjk7jUDuyLKXpr7KYuCaJN2"
       "3fmTzMkKKcrYvmuMNymnGna8twLTwxsi3p8Vjw2kCoTzPds94nsaBc2qyY",
       "x36skrMZEnP2SzNtFd5nv6dxUPqDtPim1DGmtkhMWsQ",
       517,
       {0x00, 0x00, 0x02, 0x05}},
      {"230-byte envelope",
       "{\"data\":{\"probe\":\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
       "xx\"}}",
       "AK-0001",
       "4FLZaLshbWkg98qwtejPNvfEPnWSjvPy3STMGbYXqajxnBqkimDerGovnR9RAnDWKVm6e1MzmmvLwhhQhYAjKzwq"
       "Pdc6qzKM7wWbXm5VsG5gzBrQNDFCbMzqKq",
       "BBGtZLAhdJ1EjGhaxC4FxHAE2gW9FTy6m7poev8y5VFM",
       230,
       {0x00, 0x00, 0x00, 0xE6}},
  };
  SessionRequest request(DevelopmentSecrets());
  // Has to run before Build, which otherwise fails with kCipherFailed. Once is enough for several
  // requests.
  ASSERT_TRUE(request.DeriveCipherKey());
  for (const auto& a : answers) {
    SCOPED_TRACE(a.name);
    ASSERT_EQ(request.Build(a.payload, a.key), RequestStatus::kReady);
    EXPECT_EQ(request.encoded_payload(), a.encoded_payload);
    EXPECT_EQ(request.signing_text(), std::string(a.key) + a.encoded_payload);
    EXPECT_EQ(request.signature(), a.signature);
    // The key goes in as it stands only because this one has nothing to escape;
    // KeyIsEscapedInTheEnvelopeButSignedAsItIs covers the other case.
    const std::string envelope = "{\"apiVersion\":\"0.1\",\"key\":\"" + std::string(a.key) +
                                 "\",\"payload\":\"" + a.encoded_payload + "\",\"signature\":\"" +
                                 a.signature + "\"}";
    EXPECT_EQ(request.envelope(), envelope);
    ASSERT_EQ(request.wire().size(), a.envelope_size + 4);
    EXPECT_EQ(envelope.size(), a.envelope_size);
    EXPECT_EQ(std::vector<std::uint8_t>(request.wire().begin(), request.wire().begin() + 4),
              std::vector<std::uint8_t>(a.prefix, a.prefix + 4));
  }
}

TEST(SessionRequest, EmptyKeySignsTheEncodedPayloadAlone) {
  SessionRequest request(DevelopmentSecrets());
  ASSERT_TRUE(request.DeriveCipherKey());
  ASSERT_EQ(request.Build(kLivePayload, ""), RequestStatus::kReady);
  EXPECT_EQ(request.signing_text(), request.encoded_payload());
  EXPECT_EQ(request.signature(), "Afn58fkETo8uKDwaN6CSTJNqPRJQroZDyL96HiSsNsPd");
  // The member stays in the envelope with an empty value. The encoded payload begins like the
  // first known answer above, as the key changes the signature but not the encoding.
  EXPECT_NE(request.envelope().find("\"key\":\"\",\"payload\":\"74ov6M"), std::string_view::npos);
}

TEST(SessionRequest, KeyIsEscapedInTheEnvelopeButSignedAsItIs) {
  SessionRequest request(DevelopmentSecrets());
  ASSERT_TRUE(request.DeriveCipherKey());
  // Put in without escaping, this key would close its string and add a second payload member to
  // the envelope.
  const std::string key = "AK\",\"payload\":\"forged";
  ASSERT_EQ(request.Build(kLivePayload, key), RequestStatus::kReady);
  // The signature covers the raw key. A reader that parses the envelope gets the same raw key back
  // and can rebuild the signed text from it.
  EXPECT_EQ(request.signing_text().substr(0, key.size()), key);
  json_settings settings = {};
  const auto env = request.envelope();
  json_value* root = json_parse_ex(&settings, env.data(), env.size(), nullptr);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->type, json_object);
  // Exactly four members, so the key added none. The checks below rely on their order: apiVersion,
  // key, payload, signature.
  ASSERT_EQ(root->u.object.length, 4u);
  EXPECT_STREQ(root->u.object.values[1].name, "key");
  EXPECT_EQ(std::string(root->u.object.values[1].value->u.string.ptr), key);
  EXPECT_EQ(std::string(root->u.object.values[2].value->u.string.ptr), request.encoded_payload());
  json_value_free(root);
}

TEST(SessionRequest, OversizedTextsNeverClaimUnwrittenBytes) {
  SessionRequest request(DevelopmentSecrets());
  ASSERT_TRUE(request.DeriveCipherKey());
  struct Case {
    const char* name;
    std::size_t payload_size;
    std::size_t key_size;
    RequestStatus status;
    // Tells whether the encoded payload is empty after Build. It can be filled although the
    // request as a whole was refused.
    bool payload_field_empty;
  };
  // Base58 grows the ciphertext by about 1.366: 5857 bytes encode to about 8000 characters.
  const Case cases[] = {
      {"encoded payload fits, envelope fits", 5857, 0, RequestStatus::kReady, false},
      {"signing text overflows", 5857, 255, RequestStatus::kTooLong, false},
      {"envelope overflows", 5857, 130, RequestStatus::kTooLong, false},
      {"encoded payload does not fit: sent empty", 6100, 10, RequestStatus::kReady, true},
      {"payload larger than its buffer", 8193, 10, RequestStatus::kTooLong, true},
      {"empty payload", 0, 10, RequestStatus::kReady, true},
      {"longest key the player keeps", 300, 256, RequestStatus::kReady, false},
      {"key over that", 300, 257, RequestStatus::kTooLong, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string payload(c.payload_size, 'p');
    const std::string key(c.key_size, 'k');
    // The same object builds all the rows. The last one follows a row with a filled payload, so
    // its empty field shows that a refused key also drops the earlier result.
    ASSERT_EQ(request.Build(payload, key), c.status);
    EXPECT_EQ(request.encoded_payload().empty(), c.payload_field_empty);
    if (c.status != RequestStatus::kReady) {
      // An empty wire is what keeps a caller from sending part of a request, or the one built
      // before.
      EXPECT_TRUE(request.wire().empty());
      continue;
    }
    const auto wire = request.wire();
    ASSERT_GE(wire.size(), 4u);
    ASSERT_LE(wire.size(), SessionRequest::kBufferSize);
    // The first byte is widened before the shift, because a byte of 0x80 or more moved up by 24
    // bits would not fit in a signed int; the smaller shifts do fit.
    const std::uint32_t n =
        (std::uint32_t{wire[0]} << 24) | (wire[1] << 16) | (wire[2] << 8) | wire[3];
    EXPECT_EQ(n + 4, wire.size());
    // Shows two things at once: there is no NUL inside the announced length, and one follows
    // directly after the text, outside the span that wire returns.
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(wire.data() + 4)), n);
  }
}

TEST(SessionRequest, RefusesToBuildWithoutKeyOrWithUnsafeSettings) {
  SessionRequest no_key(DevelopmentSecrets());
  // DeriveCipherKey was left out on purpose. Build reports that as a cipher failure, not as bad
  // settings.
  EXPECT_EQ(no_key.Build(kLivePayload, "AK"), RequestStatus::kCipherFailed);
  EXPECT_TRUE(no_key.wire().empty());

  struct Case {
    const char* name;
    const char* alphabet;
    const char* iv;
  };
  // Encoded text goes into the envelope without escaping, so a quote in the alphabet could end its
  // string. The row with the repeated character still has 58 of them, so counting alone would not
  // catch it. The short IV has 13 characters and is refused, while the 16 of the default are
  // accepted.
  const Case cases[] = {
      {"quote in the alphabet", "\"23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz",
       "quorix-dev-iv-16"},
      {"repeated character", "113456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz",
       "quorix-dev-iv-16"},
      {"57 characters", "23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz",
       "quorix-dev-iv-16"},
      {"short IV", "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz", "quorix-dev-iv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestSecrets s = DevelopmentSecrets();
    s.alphabet = c.alphabet;
    s.iv_text = c.iv;
    SessionRequest request(s);
    // Deriving the key succeeds with all of these settings; the alphabet and the IV are judged
    // only by Build.
    ASSERT_TRUE(request.DeriveCipherKey());
    EXPECT_EQ(request.Build(kLivePayload, "AK"), RequestStatus::kBadSettings);
    EXPECT_TRUE(request.wire().empty());
  }
}

}  // namespace
}  // namespace quorix::stream
