// The request payload as an attempt makes it: the player's texts taken through the
// take_request_texts hook from a real player context, the SDK's identity texts, the window's
// filters, formatted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/event_delivery.h"
#include "core/player_context.h"
#include "core/sdk_state.h"
#include "stream/request_payload.h"

namespace quorix::stream {
namespace {

// Follows a request payload from the player context to its text. Take asks the hook made by
// MakeStreamHooks for a RequestTexts, and Payload joins that with the window and a time and
// formats it. The snapshot has to be taken first; from then on it is independent of the context,
// so later setter calls show up only in the next Take. The identity texts are globals in core that
// the fixture fills and empties.
class PayloadSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    std::strcpy(core::operatingSystemName, "Windows 10 Pro");
    std::strcpy(core::operatingSystemVersion, "10.0.19045");
    std::strcpy(core::deviceId, "dev-1");
    context.SetKey("key-1");
    context.SetSecretKey("s3cr3t");
    std::strcpy(context.stream_id, "cam01");
    std::strcpy(context.playback_id, "rec9");
    context.mode = kSessionModeLive;
    // The filters are set by hand, without SelectPlaybackWindow. They match a window from 16 to 21
    // s and appear only in the playback text.
    window.start_operator = 3;
    window.start_value_ms = 16000;
    window.end_operator = 6;
    window.end_value_ms = 21000;
  }
  // Emptied because the identity texts are globals that the next test would otherwise inherit.
  void TearDown() override {
    core::operatingSystemName[0] = core::operatingSystemVersion[0] = core::deviceId[0] = '\0';
  }

  // What the attempt does between the hook and the signed request.
  std::string Payload(const RequestTexts& texts, std::int64_t timestamp_ms) {
    // The returned string copies the text out before this local buffer goes away. A refused
    // payload has length 0 and comes back as an empty string.
    char buffer[kPayloadBufferSize];
    const std::size_t n =
        FormatPayload(RequestPayloadFields(texts, window, timestamp_ms), std::span<char>(buffer));
    return std::string(buffer, n);
  }

  RequestTexts Take() {
    // The hook finds its context through hooks.user, which the caller hands back as the first
    // argument.
    const StreamHooks hooks = core::MakeStreamHooks(&context);
    RequestTexts texts;
    // Not an ASSERT, since those return without a value and this function returns the texts.
    EXPECT_TRUE(hooks.take_request_texts(hooks.user, &texts));
    return texts;
  }

  PlayerContext context;
  PlaybackWindow window;
};

TEST_F(PayloadSnapshot, FormatsLiveAndPlaybackFromTheContext) {
  EXPECT_EQ(Payload(Take(), 1700000000123),
            "{\"data\":{\"operatingSystemName\":\"Windows 10 Pro\",\"operatingSystemVersion\":"
            "\"10.0.19045\",\"deviceId\":\"dev-1\",\"secretKey\":\"s3cr3t\",\"platform\":"
            "\"Windows\",\"serviceName\":\"LiveStreaming\",\"serviceType\":\"Pull\","
            "\"streamType\":\"Live\",\"streamId\":\"cam01\",\"timestamp\":1700000000123}}");

  context.mode = kSessionModePlayback;
  // The mode travels with the texts, so the change above takes effect only through a new Take.
  EXPECT_EQ(Payload(Take(), 5),
            "{\"data\":{\"operatingSystemName\":\"Windows 10 Pro\",\"operatingSystemVersion\":"
            "\"10.0.19045\",\"deviceId\":\"dev-1\",\"secretKey\":\"s3cr3t\",\"platform\":"
            "\"Windows\",\"serviceName\":\"LiveStreaming\",\"serviceType\":\"Pull\","
            "\"streamType\":\"Playback\",\"playbackId\":\"rec9\",\"timestamp\":5},\"params\":"
            "{\"startTimestamp\":{\"comparisonOperator\":3,\"value\":16000},\"endTimestamp\":"
            "{\"comparisonOperator\":6,\"value\":21000}}}");
}

TEST_F(PayloadSnapshot, NothingIsSentWithoutATimeOrAKnownMode) {
  // Taking the texts succeeds in both cases here; it is the formatting that refuses, with length
  // 0.
  EXPECT_EQ(Payload(Take(), 0), "") << "no wall-clock time";
  context.mode = static_cast<SessionMode>(2);
  EXPECT_EQ(Payload(Take(), 1), "") << "neither live nor playback";
}

TEST_F(PayloadSnapshot, TheHookRefusesWithoutAContextOrAPlaceForTheTexts) {
  const StreamHooks hooks = core::MakeStreamHooks(&context);
  RequestTexts texts;
  // A marker that shows a refused call leaves the caller's texts alone.
  std::strcpy(texts.key, "untouched");
  EXPECT_FALSE(hooks.take_request_texts(nullptr, &texts));
  EXPECT_STREQ(texts.key, "untouched");
  EXPECT_FALSE(hooks.take_request_texts(hooks.user, nullptr));
}

TEST_F(PayloadSnapshot, AQuoteInTheSecretKeyStaysInsideItsString) {
  context.SetSecretKey("a\",\"streamId\":\"b");
  const std::string payload = Payload(Take(), 9);
  // The quotes inside the secret carry a backslash, so the search below for an unescaped streamId
  // member can match only the real one.
  EXPECT_NE(payload.find("\"secretKey\":\"a\\\",\\\"streamId\\\":\\\"b\""), std::string::npos);
  EXPECT_NE(payload.find("\"streamId\":\"cam01\""), std::string::npos);
}

// The key signs the request whose payload carries the secret key and the ids: all of them come
// from the one snapshot, even when the application changes the credentials after it was taken.
TEST_F(PayloadSnapshot, TheSigningKeyIsTheOneTakenWithTheSecretAndTheIds) {
  const RequestTexts before = Take();
  context.SetKey("key-after");
  context.SetSecretKey("secret-after");
  EXPECT_STREQ(before.key, "key-1");
  // Formatted only after both setters ran, so a snapshot that merely pointed into the context
  // would give secret-after here.
  EXPECT_NE(Payload(before, 9).find("\"secretKey\":\"s3cr3t\""), std::string::npos);

  const RequestTexts after = Take();
  EXPECT_STREQ(after.key, "key-after") << "the next request takes both anew";
  EXPECT_NE(Payload(after, 10).find("\"secretKey\":\"secret-after\""), std::string::npos);
}

}  // namespace
}  // namespace quorix::stream
