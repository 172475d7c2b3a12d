// The flat C interface: null handles, calling order, codec and GPU details, index rules.
#include <quorix/player/player.h>
#include <quorix/player/player.hpp>

#include "core/event_delivery.h"
#include "core/player_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The C handle is a QuorixPlayer pointer passed as void*, so the cast gives back the object and
// with it the context that the C interface does not expose.
PlayerContext* ContextOfHandle(void* handle) {
  return quorix::core::ContextOf(static_cast<quorix::player::QuorixPlayer*>(handle));
}

// The C callback has no user pointer, hence a global. It is not reset between tests, so a test
// compares it with a value read beforehand.
std::atomic<int> waveform_calls{0};
void CountWaveform(int16_t) { waveform_calls.fetch_add(1); }
// These do nothing but are not null, so in the null-handle test the handle is the only bad
// argument.
void IgnoreState(int) {}
void IgnoreError(int) {}
void IgnoreStats(int, float, int64_t, float, uint8_t, uint8_t, const QuorixPlayerAudioStatsBlock*,
                 const QuorixPlayerVideoStatsBlock*) {}

// A C player with a hand-made decoder list, as the enumeration would leave it.
class CPlayer : public ::testing::Test {
 protected:
  // If an ASSERT fails here, googletest skips the test body but still runs TearDown, where a null
  // handle is ignored by the destructor function.
  void SetUp() override {
    handle = QuorixPlayerConstructor();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(QuorixPlayerCreateInstance(handle));
    std::vector<VideoCodecEntry> list(2);
    list[0].id = "NVDEC_H264";
    list[0].display_name = "H.264 (NVIDIA NVDEC)";
    list[0].codec_name = "AVC";
    list[0].hardware = true;
    // Entry 0 has GPUs 0 to 2 and entry 1 has none. The index tests below depend on these sizes.
    list[0].gpus.resize(3);
    list[0].gpus[0].name = L"GeForce A";
    list[0].gpus[1].name = L"Caf\u00e9 \U0001F600 GPU";  // a non-BMP character: two units
    list[0].gpus[2].name = std::wstring(300, L'W');      // longer than any real adapter name
    list[1].id = "OpenH264";
    list[1].display_name = "H.264 (OpenH264)";
    list[1].codec_name = "AVC";
    // Installed after CreateInstance, so the tests see these two codecs whatever hardware the
    // machine has.
    ContextOfHandle(handle)->AdoptCodecEntries(list);
  }
  void TearDown() override { QuorixPlayerDestructor(handle); }

  void* handle = nullptr;
};

// Getters must answer with an empty string, 0 or null, and functions with an out parameter must
// leave it untouched.
TEST(CInterfaceNullHandle, EveryFunctionIgnoresIt) {
  QuorixPlayerCodecDetail detail;
  // A non-zero pattern makes any write visible, even one that only stores zeros.
  std::memset(&detail, 0x5A, sizeof detail);
  unsigned char gpu_name[8];
  std::memset(gpu_name, 0x5A, sizeof gpu_name);

  EXPECT_FALSE(QuorixPlayerCreateInstance(nullptr));
  QuorixPlayerSetStateCallback(nullptr, IgnoreState);
  QuorixPlayerSetErrorCallback(nullptr, IgnoreError);
  QuorixPlayerSetStatsCallback(nullptr, IgnoreStats);
  QuorixPlayerSetAudioWaveformCallback(nullptr, CountWaveform);
  QuorixPlayerSetKey(nullptr, "k");
  QuorixPlayerSetSecretKey(nullptr, "s");
  EXPECT_STREQ(QuorixPlayerGetKey(nullptr), "");
  EXPECT_STREQ(QuorixPlayerGetSecretKey(nullptr), "");
  QuorixPlayerSetLiveConfig(nullptr, "Cam01");
  QuorixPlayerSetPlaybackConfig(nullptr, "Rec01");
  EXPECT_EQ(QuorixPlayerGetCodecSize(nullptr), 0u);
  QuorixPlayerGetCodecDetail(nullptr, 0, &detail);
  EXPECT_EQ(QuorixPlayerGetCodecGpuSize(nullptr, 0), 0);
  QuorixPlayerGetCodecGpuDetail(nullptr, 0, 0, gpu_name);
  QuorixPlayerSetVideoCodecName(nullptr, "OpenH264");
  QuorixPlayerSetGpu(nullptr, 1);
  QuorixPlayerSetHwnd(nullptr, reinterpret_cast<HWND>(0x10));
  EXPECT_EQ(QuorixPlayerGetHwnd(nullptr), nullptr);
  QuorixPlayerSetBufferTime(nullptr, 100);
  EXPECT_EQ(QuorixPlayerGetBufferTime(nullptr), 0);
  QuorixPlayerSetVolume(nullptr, 10);
  EXPECT_EQ(QuorixPlayerGetVolume(nullptr), 0);
  QuorixPlayerSetBackgroundColor(nullptr, 1);
  EXPECT_EQ(QuorixPlayerGetBackgroundColor(nullptr), 0);
  QuorixPlayerPlay(nullptr);
  QuorixPlayerPause(nullptr);
  QuorixPlayerSeek(nullptr, 1000);
  QuorixPlayerMute(nullptr);
  QuorixPlayerUnMute(nullptr);
  QuorixPlayerDestructor(nullptr);

  for (unsigned char byte : gpu_name) EXPECT_EQ(byte, 0x5A);
  // Looks at every byte of the struct. ASSERT stops at the first difference, which avoids one
  // failure line for each of the remaining bytes.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&detail);
  for (std::size_t i = 0; i < sizeof detail; ++i) ASSERT_EQ(bytes[i], 0x5A) << i;
}

// Early settings are dropped, not queued: the key and the 500 ms do not appear once CreateInstance
// has made the context.
TEST(CInterfaceOrder, SettersBeforeCreateInstanceDoNothing) {
  void* handle = QuorixPlayerConstructor();
  ASSERT_NE(handle, nullptr);
  QuorixPlayerSetKey(handle, "early");
  QuorixPlayerSetBufferTime(handle, 500);
  QuorixPlayerSetAudioWaveformCallback(handle, CountWaveform);
  EXPECT_STREQ(QuorixPlayerGetKey(handle), "");
  EXPECT_EQ(QuorixPlayerGetCodecSize(handle), 0u);
  ASSERT_TRUE(QuorixPlayerCreateInstance(handle));
  EXPECT_STREQ(QuorixPlayerGetKey(handle), "");
  EXPECT_EQ(QuorixPlayerGetBufferTime(handle), 0);
  // The callback slot is read straight from the context, to show that the early callback was not
  // kept either.
  EXPECT_EQ(ContextOfHandle(handle)->c_waveform.load(), nullptr);
  QuorixPlayerDestructor(handle);
}

// A second CreateInstance succeeds but must not build a new context, or the key and the callback
// set in between would be lost.
TEST(CInterfaceOrder, CreateInstanceTwiceKeepsContextAndCallbacks) {
  void* handle = QuorixPlayerConstructor();
  ASSERT_TRUE(QuorixPlayerCreateInstance(handle));
  PlayerContext* context = ContextOfHandle(handle);
  EXPECT_TRUE(context->use_c_callbacks.load());
  QuorixPlayerSetAudioWaveformCallback(handle, CountWaveform);
  QuorixPlayerSetKey(handle, "kept");
  ASSERT_TRUE(QuorixPlayerCreateInstance(handle));
  EXPECT_EQ(ContextOfHandle(handle), context);
  EXPECT_STREQ(QuorixPlayerGetKey(handle), "kept");
  // Taken first because the counter is shared with other tests in this process.
  const int before = waveform_calls.load();
  // Raises the event the way a pipeline does. The callback runs within this call, so the count can
  // be checked at once.
  quorix::core::HandleWaveform(context, 3);
  EXPECT_EQ(waveform_calls.load(), before + 1);
  QuorixPlayerSetAudioWaveformCallback(handle, nullptr);  // null clears
  quorix::core::HandleWaveform(context, 3);
  EXPECT_EQ(waveform_calls.load(), before + 1);
  QuorixPlayerDestructor(handle);
}

TEST(CInterfaceOrder, ListenerOnACPlayerIsNeverCalled) {
  struct CountingListener : quorix::player::QuorixPlayerListener {
    void OnAudioWaveform(quorix::player::QuorixPlayer*, short) override { ++calls; }
    void OnError(quorix::player::QuorixPlayer*, quorix::player::QuorixPlayerError*) override {
      ++calls;
    }
    // A plain int is enough, as both events are raised on the test's own thread.
    int calls = 0;
  } listener;
  void* handle = QuorixPlayerConstructor();
  ASSERT_TRUE(QuorixPlayerCreateInstance(handle));
  // Goes around the C interface to set a listener on a player made by CreateInstance. No C
  // callback is set, so the two events below reach nobody instead of falling back to the listener.
  static_cast<quorix::player::QuorixPlayer*>(handle)->SetListener(&listener);
  quorix::core::HandleWaveform(ContextOfHandle(handle), 1);
  quorix::core::HandleError(ContextOfHandle(handle), 401, "refused");
  EXPECT_EQ(listener.calls, 0);
  QuorixPlayerDestructor(handle);
}

TEST_F(CPlayer, KeysAndConfigsFollowTheSetupRules) {
  QuorixPlayerSetKey(handle, "account");
  QuorixPlayerSetSecretKey(handle, "secret");
  // The pointer is used only until the next SetKey. The later checks ask for the key again.
  const char* key = QuorixPlayerGetKey(handle);
  EXPECT_STREQ(key, "account");
  EXPECT_STREQ(QuorixPlayerGetSecretKey(handle), "secret");
  QuorixPlayerSetKey(handle, nullptr);  // null counts as empty: clears
  EXPECT_STREQ(QuorixPlayerGetKey(handle), "");
  // One more than 256 characters is refused as a whole: the key stays empty and does not become a
  // shortened one.
  QuorixPlayerSetKey(handle, std::string(257, 'k').c_str());
  EXPECT_STREQ(QuorixPlayerGetKey(handle), "");

  // The rows run on one player, so each also tests what the row before left behind. "cam-01" is
  // refused and clears "Cam01" instead of keeping it, while the mode is still set. "Rec01" fills
  // the playback id, and the refused "Rec 01" clears it again.
  const struct {
    bool live;
    const char* id;
    const char* stream_id;
    const char* playback_id;
    int mode;
  } cases[] = {
      {true, "Cam01", "Cam01", "", kSessionModeLive},
      {true, "cam-01", "", "", kSessionModeLive},
      {true, nullptr, "", "", kSessionModeLive},
      {false, "Rec01", "", "Rec01", kSessionModePlayback},
      {false, "Rec 01", "", "", kSessionModePlayback},
      {true, "Again", "Again", "", kSessionModeLive},
  };
  for (const auto& c : cases) {
    if (c.live) {
      QuorixPlayerSetLiveConfig(handle, c.id);
    } else {
      QuorixPlayerSetPlaybackConfig(handle, c.id);
    }
    // One snapshot holds both ids and the mode, as a session would take them for a request.
    const RequestTexts texts = ContextOfHandle(handle)->SnapshotRequestTexts();
    EXPECT_STREQ(texts.stream_id, c.stream_id) << (c.id ? c.id : "(null)");
    EXPECT_STREQ(texts.playback_id, c.playback_id) << (c.id ? c.id : "(null)");
    EXPECT_EQ(texts.mode, c.mode);
  }
}

TEST_F(CPlayer, CodecDetailHonoursTheIndexRules) {
  ASSERT_EQ(QuorixPlayerGetCodecSize(handle), 2u);
  // Just below the range, exactly the list size, far above it, and the smallest int. That last one
  // is written as a difference because 2147483648 does not fit an int before the minus sign
  // applies.
  const int bad_indices[] = {-1, 2, 1000, -2147483647 - 1};
  for (int index : bad_indices) {
    QuorixPlayerCodecDetail detail;
    std::memset(&detail, 0x5A, sizeof detail);
    QuorixPlayerGetCodecDetail(handle, index, &detail);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&detail);
    // A bad index must leave the caller's struct as it was, not blank it.
    for (std::size_t i = 0; i < sizeof detail; ++i) ASSERT_EQ(bytes[i], 0x5A) << index;
    EXPECT_EQ(QuorixPlayerGetCodecGpuSize(handle, index), 0) << index;
  }

  QuorixPlayerCodecDetail detail;
  // The texts are copied without a terminator, so the string comparisons below work only because
  // the struct was zeroed first.
  std::memset(&detail, 0, sizeof detail);
  QuorixPlayerGetCodecDetail(handle, 0, &detail);
  EXPECT_STREQ(detail.name, "NVDEC_H264");
  EXPECT_STREQ(detail.description, "H.264 (NVIDIA NVDEC)");
  EXPECT_STREQ(detail.codec, "AVC");
  EXPECT_EQ(detail.hardware, 1);
  EXPECT_EQ(QuorixPlayerGetCodecGpuSize(handle, 0), 3);

  // Copied without a terminator: bytes after the text keep what the caller put there.
  std::memset(&detail, 0x5A, sizeof detail);
  QuorixPlayerGetCodecDetail(handle, 1, &detail);
  EXPECT_EQ(std::memcmp(detail.name, "OpenH264", 8), 0);
  // "OpenH264" fills bytes 0 to 7, so byte 8 is the first that must still hold the caller's
  // pattern.
  EXPECT_EQ(static_cast<unsigned char>(detail.name[8]), 0x5A);
  // Unlike the text tails, the flag is written for a software codec too: 0 replaces the pattern.
  EXPECT_EQ(detail.hardware, 0);
  EXPECT_EQ(QuorixPlayerGetCodecGpuSize(handle, 1), 0);
}

// Index 3 is one past the three GPUs of codec 0, codec 1 has no GPU at all, and codec 2 is past
// the end of the list. In each of these cases the buffer stays zero.
TEST_F(CPlayer, GpuDetailCopiesUtf16CodeUnits) {
  const struct {
    int codec, gpu;
    std::u16string expected;  // empty: nothing written
  } cases[] = {
      {0, 0, u"GeForce A"}, {0, 1, u"Caf\u00e9 \U0001F600 GPU"},
      {0, 3, u""},          {0, -1, u""},
      {1, 0, u""},          {2, 0, u""},
      {-1, 0, u""},
  };
  for (const auto& c : cases) {
    // Zeroed because the loop below ends at the first zero unit and the copy itself brings no
    // terminator.
    unsigned char buffer[600];
    std::memset(buffer, 0, sizeof buffer);
    QuorixPlayerGetCodecGpuDetail(handle, c.codec, c.gpu, buffer);
    std::u16string got;
    for (std::size_t i = 0; i + 1 < sizeof buffer; i += 2) {
      // The low byte comes first. The emoji U+1F600 arrives as the two units D83D and DE00, so the
      // second GPU name is 11 units, or 22 bytes.
      const char16_t unit = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
      if (unit == 0) break;
      got.push_back(unit);
    }
    EXPECT_TRUE(got == c.expected) << c.codec << "/" << c.gpu;
  }
}

// The 300-character name is cut at 256 units, which is 512 bytes. The buffer is twice that size,
// so a longer copy would land in the 0xEE area and be seen; a terminator after the text would be
// seen too.
TEST_F(CPlayer, GpuDetailOfAnOverlongNameIsBounded) {
  unsigned char buffer[1024];
  std::memset(buffer, 0xEE, sizeof buffer);
  QuorixPlayerGetCodecGpuDetail(handle, 0, 2, buffer);
  for (std::size_t i = 0; i < 512; i += 2) {
    ASSERT_EQ(buffer[i], 'W') << i;
    ASSERT_EQ(buffer[i + 1], 0) << i;
  }
  for (std::size_t i = 512; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
}

TEST_F(CPlayer, SetGpuUsesTheLow16Bits) {
  // This codec has three GPUs, which sets the limit for the rows: 2 is accepted and 3 is refused.
  QuorixPlayerSetVideoCodecName(handle, "NVDEC_H264");
  const struct {
    int in;
    uint16_t expected;
  } cases[] = {{65537, 1}, {2, 2}, {65536, 0}, {65536 + 5, 0}, {-65535, 1}, {3, 1}};
  // Each row starts from the previous row's result; out-of-range indices keep it.
  for (const auto& c : cases) {
    QuorixPlayerSetGpu(handle, c.in);
    EXPECT_EQ(static_cast<quorix::player::QuorixPlayer*>(handle)->video_codec_gpu(), c.expected)
        << c.in;
  }
}

TEST_F(CPlayer, SingleValueSettingsRoundTrip) {
  // Values above the limit are cut to 2000 rather than refused, while 750 passes unchanged.
  QuorixPlayerSetBufferTime(handle, 5000);
  EXPECT_EQ(QuorixPlayerGetBufferTime(handle), 2000);
  QuorixPlayerSetBufferTime(handle, 750);
  EXPECT_EQ(QuorixPlayerGetBufferTime(handle), 750);
  // An arbitrary value that is stored and read back. No window has to exist for it.
  HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x4242));
  QuorixPlayerSetHwnd(handle, window);
  EXPECT_EQ(QuorixPlayerGetHwnd(handle), window);
  QuorixPlayerSetVideoCodecName(handle, "OpenH264");
  EXPECT_EQ(static_cast<quorix::player::QuorixPlayer*>(handle)->video_codec_name(), "OpenH264");
  // A null name clears the choice, as it does for the key.
  QuorixPlayerSetVideoCodecName(handle, nullptr);
  EXPECT_EQ(static_cast<quorix::player::QuorixPlayer*>(handle)->video_codec_name(), "");
  // Without a session: no output, no surface.
  PlayerContext* context =
      static_cast<PlayerContext*>(static_cast<quorix::player::QuorixPlayer*>(handle)->instance());
  // Shut down first, then destroyed. This has to stay at the end of the test, since the player has
  // no stream afterwards; TearDown also shows that such a player can be destroyed.
  context->stream->Shutdown();
  context->stream.reset();
  QuorixPlayerSetVolume(handle, 80);
  // The 80 is not remembered for later: with no output to hold it, the volume reads as 0.
  EXPECT_EQ(QuorixPlayerGetVolume(handle), 0);
  QuorixPlayerSetBackgroundColor(handle, 0x01020304);
  EXPECT_EQ(QuorixPlayerGetBackgroundColor(handle), 0);
}

}  // namespace
