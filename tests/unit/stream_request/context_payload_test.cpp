// The payload builder behind the build_payload hook, on a real player context.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/player_context.h"
#include "core/sdk_state.h"
#include "stream/context_payload.h"

namespace quorix::stream {
namespace {

// Builds request payloads from a filled PlayerContext and compares the text, the length and the
// raw buffer with literal answers. The fixture sets the identity texts, which are globals in core,
// and the context's own texts and mode; the session view adds the window filters.
// BuildContextPayload hands back a pointer into context.request_payload, so a second build
// overwrites the text of the first. Each build also fixes the key that KeyForRequest returns until
// the next one.
class ContextPayload : public ::testing::Test {
 protected:
  void SetUp() override {
    std::strcpy(core::operatingSystemName, "Windows 10 Pro");
    std::strcpy(core::operatingSystemVersion, "10.0.19045");
    std::strcpy(core::deviceId, "dev-1");
    std::strcpy(context.secret_key, "s3cr3t");
    std::strcpy(context.stream_id, "cam01");
    std::strcpy(context.playback_id, "rec9");
    context.mode = kSessionModeLive;
    // Old bytes in the buffer make a missing clear visible to BufferCleared.
    std::memset(context.request_payload, 'x', sizeof context.request_payload);
  }
  // The identity texts outlive the fixture, so they are emptied here or they would leak into later
  // tests.
  void TearDown() override {
    core::operatingSystemName[0] = core::operatingSystemVersion[0] = core::deviceId[0] = '\0';
  }

  // Looks at the whole array, because a single NUL in front of old text would already read as an
  // empty string.
  bool BufferCleared() const {
    for (char c : context.request_payload) {
      if (c != '\0') return false;
    }
    return true;
  }

  PlayerContext context;
  // The four numbers reach only a playback payload: the live text expected below has no "params"
  // although the same view is passed.
  PayloadSessionView session{true, true, 3, 16000, 6, 21000};
};

TEST_F(ContextPayload, FormatsLiveAndPlaybackFromTheContext) {
  char* text = nullptr;
  int length = 0;
  BuildContextPayload(&context, session, 1700000000123, &text, &length);
  ASSERT_EQ(text, context.request_payload);
  EXPECT_EQ(std::string(text, length),
            "{\"data\":{\"operatingSystemName\":\"Windows 10 Pro\",\"operatingSystemVersion\":"
            "\"10.0.19045\",\"deviceId\":\"dev-1\",\"secretKey\":\"s3cr3t\",\"platform\":"
            "\"Windows\",\"serviceName\":\"LiveStreaming\",\"serviceType\":\"Pull\","
            "\"streamType\":\"Live\",\"streamId\":\"cam01\",\"timestamp\":1700000000123}}");

  context.mode = kSessionModePlayback;
  // Reset so that the length of the live text cannot stand in for a length the second build failed
  // to write.
  length = 0;
  BuildContextPayload(&context, session, 5, &text, &length);
  EXPECT_EQ(std::string(text, length),
            "{\"data\":{\"operatingSystemName\":\"Windows 10 Pro\",\"operatingSystemVersion\":"
            "\"10.0.19045\",\"deviceId\":\"dev-1\",\"secretKey\":\"s3cr3t\",\"platform\":"
            "\"Windows\",\"serviceName\":\"LiveStreaming\",\"serviceType\":\"Pull\","
            "\"streamType\":\"Playback\",\"playbackId\":\"rec9\",\"timestamp\":5},\"params\":"
            "{\"startTimestamp\":{\"comparisonOperator\":3,\"value\":16000},\"endTimestamp\":"
            "{\"comparisonOperator\":6,\"value\":21000}}}");
}

TEST_F(ContextPayload, ClearsTheBufferButSendsNothingWithoutWhatThePayloadNeeds) {
  struct Case {
    const char* name;
    bool has_stream;
    bool has_audio_render;
    std::int64_t timestamp;
    int mode;
    int length_after;
  };
  // The two kinds of refusal differ: a missing input leaves the caller's length alone (-7), while
  // an unknown mode sets it to 0. A caller that starts with 0 sees the same result in both.
  const Case cases[] = {
      {"no stream", false, true, 1, kSessionModeLive, -7},
      {"no audio pipeline", true, false, 1, kSessionModeLive, -7},
      {"no wall-clock time", true, true, 0, kSessionModeLive, -7},
      {"unknown mode", true, true, 1, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(context.request_payload, 'x', sizeof context.request_payload);
    context.mode = static_cast<SessionMode>(c.mode);
    PayloadSessionView view = session;
    view.has_stream = c.has_stream;
    view.has_audio_render = c.has_audio_render;
    char* text = nullptr;
    int length = -7;  // a marker: "left untouched" keeps it
    BuildContextPayload(&context, view, c.timestamp, &text, &length);
    // The text pointer is set even when nothing is to be sent, so the length alone tells whether
    // there is a payload.
    EXPECT_EQ(text, context.request_payload);
    EXPECT_EQ(length, c.length_after);
    EXPECT_TRUE(BufferCleared());
  }
  int length = -7;
  BuildContextPayload(nullptr, session, 1, nullptr, &length);
  EXPECT_EQ(length, -7);
  // A valid context does not help without a place for the text pointer: the length stays untouched
  // here as well.
  BuildContextPayload(&context, session, 1, nullptr, &length);
  EXPECT_EQ(length, -7);
}

TEST_F(ContextPayload, AQuoteInTheSecretKeyStaysInsideItsString) {
  // Unescaped, this value would close its string and add a second streamId member with the value
  // b.
  std::strcpy(context.secret_key, "a\",\"streamId\":\"b");
  char* text = nullptr;
  int length = 0;
  BuildContextPayload(&context, session, 9, &text, &length);
  const std::string payload(text, length);
  EXPECT_NE(payload.find("\"secretKey\":\"a\\\",\\\"streamId\\\":\\\"b\""), std::string::npos);
  EXPECT_NE(payload.find("\"streamId\":\"cam01\""), std::string::npos);
}

// The key signs the request whose payload carries the secret key and the ids: all of them
// must come from the one snapshot the payload was built from, even when the application changes
// the credentials between the payload and the signature.
TEST_F(ContextPayload, TheSigningKeyIsTheOneTakenWithTheSecretAndTheIds) {
  context.SetKey("key-before");
  char* text = nullptr;
  int length = 0;
  BuildContextPayload(&context, session, 9, &text, &length);
  ASSERT_NE(std::string(text, length).find("\"secretKey\":\"s3cr3t\""), std::string::npos);

  context.SetKey("key-after");
  context.SetSecretKey("secret-after");
  // The setters ran after the build, yet the key still belongs to the payload already made; only
  // another BuildContextPayload takes the new pair.
  EXPECT_STREQ(context.KeyForRequest(), "key-before") << "the request built above";

  length = 0;
  BuildContextPayload(&context, session, 10, &text, &length);
  EXPECT_NE(std::string(text, length).find("\"secretKey\":\"secret-after\""), std::string::npos);
  EXPECT_STREQ(context.KeyForRequest(), "key-after") << "the next request takes both anew";
}

}  // namespace
}  // namespace quorix::stream
