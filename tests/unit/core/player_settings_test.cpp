// The player's settings and accessors: before Init, Setup's id rules, credentials, decoder and
// GPU choice over a hand-made decoder list, clamps, and what needs the session.
#include <quorix/player/player.hpp>

#include "core/player_context.h"
#include "test_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace quorix::player;

namespace {

// Gives the tests the context behind a player, to read or set what the public accessors do not
// expose. It is called after a successful Init, as instance() is null before that.
PlayerContext* Context(QuorixPlayer& player) { return quorix::core::ContextOf(&player); }

// Calls the operations first and Init afterwards on the same player: a key, buffer time, window or
// stream id remembered from the early calls would show up in the checks that follow Init.
TEST(PlayerBeforeInit, AccessorsAnswerEmptyAndOperationsDoNothing) {
  QuorixPlayer player;
  QuorixPlayerLiveConfig config;
  config.set_stream_id("Cam01");
  // Every operation before Init; none may create state that survives into Init.
  player.Setup(&config);
  player.set_key("key");
  player.set_secret_key("secret");
  player.set_video_codec_name("OpenH264");
  player.set_video_codec_gpu(1);
  player.set_volume(30);
  player.set_buffer_time(1000);
  player.set_background_color(0x12345678);
  player.set_hwnd(reinterpret_cast<HWND>(0x1234));
  player.Play();
  player.Pause();
  player.Seek(1000);
  player.Mute();
  player.Unmute();

  EXPECT_EQ(player.instance(), nullptr);
  EXPECT_EQ(player.volume(), 0);
  EXPECT_EQ(player.buffer_time(), 0);
  EXPECT_EQ(player.video_codec_gpu(), 0);
  EXPECT_EQ(player.background_color(), 0);
  EXPECT_EQ(player.hwnd(), nullptr);
  EXPECT_TRUE(player.key().empty());
  EXPECT_TRUE(player.secret_key().empty());
  EXPECT_TRUE(player.video_codec_name().empty());
  EXPECT_TRUE(player.EnumerateVideoCodecs().empty());
  // The empty results are library-wide objects, the same for every player.
  QuorixPlayer other;
  EXPECT_EQ(&player.EnumerateVideoCodecs(), &other.EnumerateVideoCodecs());
  EXPECT_EQ(&player.key(), &other.key());

  ASSERT_TRUE(player.Init());
  EXPECT_TRUE(player.key().empty());
  EXPECT_EQ(player.buffer_time(), 0);
  EXPECT_EQ(player.hwnd(), nullptr);
  EXPECT_STREQ(Context(player)->SnapshotRequestTexts().stream_id, "");
}

TEST(PlayerInit, SecondInitKeepsTheContext) {
  QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  void* first = player.instance();
  ASSERT_NE(first, nullptr);
  player.set_key("kept");
  EXPECT_TRUE(player.Init());
  EXPECT_EQ(player.instance(), first);
  EXPECT_EQ(player.key(), "kept");
  EXPECT_EQ(Context(player)->owner, &player);
}

TEST(PlayerInit, ContextStartsWithTheDocumentedValues) {
  QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  PlayerContext* context = Context(player);
  EXPECT_EQ(context->last_state.load(), QuorixPlayerStateStopped);
  EXPECT_EQ(context->mode.load(), kSessionModeLive);
  EXPECT_FALSE(context->use_c_callbacks.load());
  EXPECT_FALSE(context->playing.load());
  ASSERT_NE(context->error, nullptr);
  EXPECT_EQ(context->error->code(), 0);
  EXPECT_TRUE(context->error->message().empty());
  ASSERT_NE(context->stats, nullptr);
  EXPECT_TRUE(context->stats->streams().empty());
  EXPECT_EQ(context->stats->media_time(), 0.0f);
  EXPECT_EQ(context->stats->received_bytes(), 0);
  EXPECT_EQ(context->stats->buffered_time(), 0.0f);
  // Init attaches the session (idle until Play).
  ASSERT_NE(context->stream, nullptr);
  EXPECT_FALSE(context->stream->teardown());
}

// The addresses differ although nothing was set in between, so callers must compare the values and
// not the pointers. The content is read through the pointer from the latest call.
TEST(PlayerInit, GettersReturnAFreshObjectEachCall) {
  QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  player.set_key("abc");
  const std::string* first = &player.key();
  const std::string* second = &player.key();
  EXPECT_NE(first, second);
  EXPECT_EQ(*second, "abc");
  const std::string* secret_first = &player.secret_key();
  EXPECT_NE(secret_first, &player.secret_key());
  const std::string* name_first = &player.video_codec_name();
  EXPECT_NE(name_first, &player.video_codec_name());
}

// ---- Setup ------------------------------------------------------------------------------------

class FurtherDerivedLiveConfig : public QuorixPlayerLiveConfig {};
// Adds nothing of its own; it gives Setup a class that is neither of the two it accepts. Together
// with FurtherDerivedLiveConfig it shows that a subclass is not treated as its parent.
class FurtherDerivedPlaybackConfig : public QuorixPlayerPlaybackConfig {};

enum class ConfigKind { kLive, kPlayback, kDerivedLive, kDerivedPlayback, kBase };

// One Setup call and the state expected after it. In the two expected ids an empty string means
// that the old value must be gone. null_id is a separate flag because a std::string cannot stand
// for a null pointer.
struct SetupCase {
  const char* name;
  ConfigKind kind;
  std::string id;
  bool null_id;
  const char* expected_stream_id;    // null: same as id
  const char* expected_playback_id;  // null: same as id
  int expected_mode;
};

// Test names carry the case; the printed parameter is its name too.
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

// Lengths on both sides of the limits: 64 is the longest stream id and 128 the longest playback
// id. k129 is built from k128, so it must stay below it.
const std::string k64(64, 'a');
const std::string k65(65, 'b');
const std::string k128 = std::string(64, 'Z') + std::string(64, '9');
const std::string k129 = k128 + "x";

class SetupValidation : public ::testing::TestWithParam<SetupCase> {};

TEST_P(SetupValidation, AcceptsOnlyAlphanumericIdsOfTheRightLength) {
  const SetupCase& c = GetParam();
  QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  // Start from the other mode with both ids set, so every change is visible.
  QuorixPlayerPlaybackConfig previous_playback;
  previous_playback.set_playback_id("Old1");
  player.Setup(&previous_playback);
  {
    // Setup with a playback config leaves the stream id empty, so the second old id is written
    // straight into the buffer. The write takes text_mutex, and the block releases it before Setup
    // is called again.
    std::lock_guard<quorix::platform::Mutex> lock(Context(player)->text_mutex);
    std::strcpy(Context(player)->stream_id, "Old2");
  }
  const int mode_before = Context(player)->mode.load();
  ASSERT_EQ(mode_before, kSessionModePlayback);

  // The configs keep this pointer and not a copy, so it must stay valid until Setup has run; the
  // parameter object outlives the test body.
  const char* id = c.null_id ? nullptr : c.id.c_str();
  QuorixPlayerLiveConfig live;
  QuorixPlayerPlaybackConfig playback;
  FurtherDerivedLiveConfig derived_live;
  FurtherDerivedPlaybackConfig derived_playback;
  QuorixPlayerConfig base;
  // The four typed configs get the same id and the switch picks one. The base object gets none, so
  // the id in the base_config row plays no part in its result.
  live.set_stream_id(id);
  playback.set_playback_id(id);
  derived_live.set_stream_id(id);
  derived_playback.set_playback_id(id);
  QuorixPlayerConfig* config = nullptr;
  switch (c.kind) {
    case ConfigKind::kLive:
      config = &live;
      break;
    case ConfigKind::kPlayback:
      config = &playback;
      break;
    case ConfigKind::kDerivedLive:
      config = &derived_live;
      break;
    case ConfigKind::kDerivedPlayback:
      config = &derived_playback;
      break;
    case ConfigKind::kBase:
      config = &base;
      break;
  }
  player.Setup(config);

  // A slot that Setup left alone would still read Old1 or Old2 in the snapshot, so an expected
  // empty id proves that it was cleared.
  const RequestTexts texts = Context(player)->SnapshotRequestTexts();
  EXPECT_EQ(std::string(texts.stream_id), c.expected_stream_id ? c.expected_stream_id : c.id);
  EXPECT_EQ(std::string(texts.playback_id), c.expected_playback_id ? c.expected_playback_id : c.id);
  EXPECT_EQ(texts.mode, c.expected_mode);
}

// Live and playback configs set the mode even when the id is refused: live_hyphen ends in live
// mode with both ids empty. An accepted id also clears the other slot. k128 is refused as a stream
// id and accepted as a playback id, so the two limits are checked apart.
INSTANTIATE_TEST_SUITE_P(
    Table, SetupValidation,
    ::testing::Values(
        SetupCase{"live_cam01", ConfigKind::kLive, "Cam01", false, nullptr, "", kSessionModeLive},
        SetupCase{"live_hyphen", ConfigKind::kLive, "cam-01", false, "", "", kSessionModeLive},
        SetupCase{"live_empty", ConfigKind::kLive, "", false, "", "", kSessionModeLive},
        SetupCase{"live_null", ConfigKind::kLive, "", true, "", "", kSessionModeLive},
        SetupCase{"live_space", ConfigKind::kLive, "Cam 01", false, "", "", kSessionModeLive},
        SetupCase{"live_non_ascii", ConfigKind::kLive, "Cam\xC3\xA9", false, "", "",
                  kSessionModeLive},
        SetupCase{"live_64", ConfigKind::kLive, k64, false, nullptr, "", kSessionModeLive},
        SetupCase{"live_65", ConfigKind::kLive, k65, false, "", "", kSessionModeLive},
        SetupCase{"live_128_is_too_long", ConfigKind::kLive, k128, false, "", "", kSessionModeLive},
        SetupCase{"playback_cam01", ConfigKind::kPlayback, "Cam01", false, "", nullptr,
                  kSessionModePlayback},
        SetupCase{"playback_128", ConfigKind::kPlayback, k128, false, "", nullptr,
                  kSessionModePlayback},
        SetupCase{"playback_129", ConfigKind::kPlayback, k129, false, "", "", kSessionModePlayback},
        SetupCase{"playback_null", ConfigKind::kPlayback, "", true, "", "", kSessionModePlayback},
        SetupCase{"playback_slash", ConfigKind::kPlayback, "rec/1", false, "", "",
                  kSessionModePlayback},
        // Classes derived further, and the bare base, clear both ids and keep the mode.
        SetupCase{"derived_live", ConfigKind::kDerivedLive, "Cam01", false, "", "",
                  kSessionModePlayback},
        SetupCase{"derived_playback", ConfigKind::kDerivedPlayback, "Cam01", false, "", "",
                  kSessionModePlayback},
        SetupCase{"base_config", ConfigKind::kBase, "Cam01", false, "", "", kSessionModePlayback}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

// Null is ignored as a whole, unlike a bare QuorixPlayerConfig, which clears both ids.
TEST(Setup, NullConfigChangesNothing) {
  QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  QuorixPlayerLiveConfig live;
  live.set_stream_id("Cam01");
  player.Setup(&live);
  player.Setup(nullptr);
  EXPECT_STREQ(Context(player)->SnapshotRequestTexts().stream_id, "Cam01");
}

TEST(Setup, CopiesTheIdSoTheConfigMayDie) {
  QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  {
    std::string id = "Temp42";
    QuorixPlayerLiveConfig live;
    live.set_stream_id(id.c_str());
    player.Setup(&live);
    // The new text is as long as the old one, so it overwrites the same buffer; a stored pointer
    // would now read XXXXXX.
    id.assign("XXXXXX");
  }
  EXPECT_STREQ(Context(player)->SnapshotRequestTexts().stream_id, "Temp42");
}

// Setters, copy and assignment pass on the pointer itself, so the owner of the text must keep it
// alive for as long as a config is used. The copying happens in Setup, not here.
TEST(ConfigObjects, IdsAreBorrowedPointers) {
  QuorixPlayerLiveConfig live;
  QuorixPlayerPlaybackConfig playback;
  EXPECT_EQ(live.stream_id(), nullptr);
  EXPECT_EQ(playback.playback_id(), nullptr);
  const char* text = "Cam01";
  live.set_stream_id(text);
  playback.set_playback_id(text);
  EXPECT_EQ(live.stream_id(), text);
  EXPECT_EQ(playback.playback_id(), text);
  QuorixPlayerLiveConfig copy(live);
  EXPECT_EQ(copy.stream_id(), text);
  QuorixPlayerPlaybackConfig assigned;
  assigned = playback;
  EXPECT_EQ(assigned.playback_id(), text);
}

// ---- credentials ------------------------------------------------------------------------------

struct KeyCase {
  const char* name;
  std::string text;
  std::string expected;
};

// Test names carry the case; the printed parameter is its name too.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyLength : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyLength, KeyAndSecretKeyKeep1To256Bytes) {
  QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  // Both keys start out filled, so the 257-byte row proves that an overlong key clears the old one
  // and does not leave it in place.
  player.set_key("previous");
  player.set_secret_key("previous");
  player.set_key(GetParam().text);
  player.set_secret_key(GetParam().text);
  EXPECT_EQ(player.key(), GetParam().expected);
  EXPECT_EQ(player.secret_key(), GetParam().expected);
  const RequestTexts texts = Context(player)->SnapshotRequestTexts();
  EXPECT_EQ(std::string(texts.key), GetParam().expected);
  EXPECT_EQ(std::string(texts.secret_key), GetParam().expected);
}

// The length 5 in embedded_zero counts a, b, the zero byte, c and d; without it the string would
// end at ab before the setter saw it. A key of 256 bytes is kept whole, and one of 257 is refused,
// not cut.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyLength,
    ::testing::Values(KeyCase{"empty", "", ""}, KeyCase{"one", "k", "k"},
                      KeyCase{"256", std::string(256, 'k'), std::string(256, 'k')},
                      KeyCase{"257", std::string(257, 'k'), ""},
                      // Stored as a C text: read back up to the first zero byte.
                      KeyCase{"embedded_zero", std::string("ab\0cd", 5), "ab"}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(Credentials, TheRequestKeyIsATerminatedCopy) {
  QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  player.set_key(std::string(256, 'q'));
  const RequestTexts texts = Context(player)->SnapshotRequestTexts();
  EXPECT_EQ(std::string(texts.key), std::string(256, 'q'));
  player.set_key("other");
  EXPECT_EQ(std::string(texts.key), std::string(256, 'q'))
      << "the application's write must not tear it";
  EXPECT_STREQ(Context(player)->SnapshotRequestTexts().key, "other");
}

TEST(Credentials, RequestSnapshotsNeverMixOldAndNewTexts) {
  // The application rewrites the texts while the network thread builds requests: every snapshot
  // must be one whole state, with the mode matching the id that Setup stored alongside it.
  QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  PlayerContext* context = Context(player);
  // With different lengths a torn copy matches neither key: 200 b's over the old text with the
  // zero byte still missing would read on into 56 a's.
  const std::string key_a(256, 'a'), key_b(200, 'b');
  constexpr int kWrites = 3000;
  std::atomic<bool> done{false};
  // A plain int is enough: the network thread alone writes it, and the main thread reads it after
  // join().
  int bad = 0;
  std::thread network([&] {
    while (!done.load()) {
      const RequestTexts texts = context->SnapshotRequestTexts();
      const std::string key = texts.key;
      if (!key.empty() && key != key_a && key != key_b) ++bad;
      const std::string stream_id = texts.stream_id, playback_id = texts.playback_id;
      // Live mode may have both ids empty, the state before the first Setup. Playback mode has no
      // such start: it comes from Setup, so RecB must be there with it.
      if (texts.mode == kSessionModeLive &&
          !(playback_id.empty() && (stream_id.empty() || stream_id == "LiveA")))
        ++bad;
      if (texts.mode == kSessionModePlayback && !(stream_id.empty() && playback_id == "RecB"))
        ++bad;
    }
  });
  QuorixPlayerLiveConfig live;
  live.set_stream_id("LiveA");
  QuorixPlayerPlaybackConfig playback;
  playback.set_playback_id("RecB");
  // Even rounds write key_a and LiveA, odd rounds key_b and RecB. The two calls are separate, so a
  // snapshot may pair key_b with LiveA; that is why the reader checks the key and the ids
  // independently.
  for (int i = 0; i < kWrites; ++i) {
    player.set_key(i % 2 == 0 ? key_a : key_b);
    player.Setup(i % 2 == 0 ? static_cast<QuorixPlayerConfig*>(&live) : &playback);
  }
  done.store(true);
  network.join();
  EXPECT_EQ(bad, 0);
}

// ---- decoder and GPU choice -------------------------------------------------------------------

std::vector<VideoCodecEntry> HandMadeCodecList() {
  auto gpu = [](const wchar_t* name, std::uint64_t luid) {
    VideoCodecGpuEntry entry;
    entry.name = name;
    entry.luid = luid;
    return entry;
  };
  // The entry order is part of the test data: the GPU rule searches from the front, and NVDEC_AV1
  // appears at index 1 with one GPU and at index 2 with three.
  std::vector<VideoCodecEntry> list(4);
  list[0].id = "MFX_H264";
  list[0].display_name = "H.264 (Intel QSV)";
  list[0].codec_name = "AVC";
  list[0].hardware = true;
  list[0].gpus = {gpu(L"Intel A", 1), gpu(L"Intel B", 2)};
  list[1].id = "NVDEC_AV1";
  list[1].display_name = "AV1 (NVIDIA NVDEC)";
  list[1].codec_name = "AV1";
  list[1].hardware = true;
  list[1].gpus = {gpu(L"NVIDIA One", 3)};
  // A second entry of the same name with more GPUs: the GPU rule takes the first that fits.
  list[2].id = "NVDEC_AV1";
  list[2].display_name = "AV1 (NVIDIA NVDEC) again";
  list[2].codec_name = "AV1";
  list[2].hardware = true;
  list[2].gpus = {gpu(L"N0", 4), gpu(L"N1", 5), gpu(L"N2", 6)};
  list[3].id = "OpenH264";
  list[3].display_name = "H.264 (OpenH264)";
  list[3].codec_name = "AVC";
  list[3].hardware = false;
  return list;
}

TEST(CodecList, IsCopiedFromTheEntriesInOrder) {
  QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  const std::vector<VideoCodecEntry> entries = HandMadeCodecList();
  Context(player)->AdoptCodecEntries(entries);
  const auto& codecs = player.EnumerateVideoCodecs();
  ASSERT_EQ(codecs.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(codecs[i]->name(), entries[i].id);
    EXPECT_EQ(codecs[i]->description(), entries[i].display_name);
    EXPECT_EQ(codecs[i]->codec(), entries[i].codec_name);
    EXPECT_EQ(codecs[i]->hardware(), entries[i].hardware);
    ASSERT_EQ(codecs[i]->gpus().size(), entries[i].gpus.size());
    for (std::size_t g = 0; g < entries[i].gpus.size(); ++g) {
      EXPECT_EQ(codecs[i]->gpus()[g]->name(), entries[i].gpus[g].name);
    }
  }
  EXPECT_EQ(&player.EnumerateVideoCodecs(), &codecs) << "the same list on every call";
}

// One step on a player that keeps its state between steps, with what both getters must report
// after it. gpu is an int so that a negative value, outside the range of unsigned short, can mean
// skip.
struct ChoiceStep {
  const char* name;  // null: skip setting the name
  int gpu;           // < 0: skip setting the GPU
  const char* expected_name;
  unsigned short expected_gpu;
};

struct ChoiceCase {
  const char* title;
  std::vector<ChoiceStep> steps;
};

// Test names carry the case; the printed parameter is its name too.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.title; }

class DecoderChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DecoderChoice, NameMustBeListedAndGpuMustExist) {
  QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  Context(player)->AdoptCodecEntries(HandMadeCodecList());
  int n = 0;
  for (const ChoiceStep& step : GetParam().steps) {
    SCOPED_TRACE(n++);
    // The name goes first because the index is checked against the GPUs of the chosen decoder;
    // with no name set, an index is ignored.
    if (step.name != nullptr) player.set_video_codec_name(step.name);
    if (step.gpu >= 0) player.set_video_codec_gpu(static_cast<unsigned short>(step.gpu));
    EXPECT_EQ(player.video_codec_name(), step.expected_name);
    EXPECT_EQ(player.video_codec_gpu(), step.expected_gpu);
  }
}

// In gpu_rule_takes_the_first_entry_that_fits, index 2 is too high for the first NVDEC_AV1, which
// has one GPU, but fits the second with three; index 3 fits neither, so 2 stays. MFX_H264 has two
// GPUs, so its highest index is 1. An unlisted name clears the previous name, while an index out
// of range keeps the old index.
INSTANTIATE_TEST_SUITE_P(
    Table, DecoderChoice,
    ::testing::Values(ChoiceCase{"listed_name", {{"OpenH264", -1, "OpenH264", 0}}},
                      ChoiceCase{"unlisted_name", {{"NVDEC_H264", -1, "", 0}}},
                      ChoiceCase{"case_sensitive", {{"openh264", -1, "", 0}}},
                      ChoiceCase{"unlisted_clears_previous",
                                 {{"MFX_H264", -1, "MFX_H264", 0}, {"Bogus", -1, "", 0}}},
                      ChoiceCase{"gpu_in_range", {{"MFX_H264", 1, "MFX_H264", 1}}},
                      ChoiceCase{"gpu_beyond_keeps_previous",
                                 {{"MFX_H264", 1, "MFX_H264", 1}, {nullptr, 2, "MFX_H264", 1}}},
                      ChoiceCase{"gpu_rule_takes_the_first_entry_that_fits",
                                 {{"NVDEC_AV1", 2, "NVDEC_AV1", 2}, {nullptr, 3, "NVDEC_AV1", 2}}},
                      ChoiceCase{"gpu_before_name_is_ignored", {{nullptr, 1, "", 0}}},
                      ChoiceCase{"software_decoder_has_no_gpu", {{"OpenH264", 0, "OpenH264", 0}}},
                      // The index survives a change of decoder name.
                      ChoiceCase{
                          "name_change_keeps_index",
                          {{"MFX_H264", 1, "MFX_H264", 1}, {"OpenH264", -1, "OpenH264", 1}}}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.title); });

TEST(DecoderChoiceWhilePlaying, NameAndGpuAreFrozen) {
  QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  Context(player)->AdoptCodecEntries(HandMadeCodecList());
  player.set_video_codec_name("MFX_H264");
  player.set_video_codec_gpu(1);
  Context(player)->playing.store(true);
  // OpenH264 is listed and MFX_H264 has a GPU 0, so the playing flag alone can be what refuses
  // these two calls.
  player.set_video_codec_name("OpenH264");
  player.set_video_codec_gpu(0);
  EXPECT_EQ(player.video_codec_name(), "MFX_H264");
  EXPECT_EQ(player.video_codec_gpu(), 1);
  Context(player)->playing.store(false);
  player.set_video_codec_name("OpenH264");
  EXPECT_EQ(player.video_codec_name(), "OpenH264");
}

// ---- single-value settings --------------------------------------------------------------------

TEST(BufferTime, IsClampedTo2000Ms) {
  // Rows sit on both sides of the 2000 limit and go up to 65535, the largest 16-bit value. A
  // larger value is lowered to the limit, not refused: 2001 is stored as 2000.
  const struct {
    unsigned short in, out;
  } cases[] = {{0, 0},       {1, 1},       {1999, 1999}, {2000, 2000},
               {2001, 2000}, {5000, 2000}, {65535, 2000}};
  QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  for (const auto& c : cases) {
    player.set_buffer_time(c.in);
    EXPECT_EQ(player.buffer_time(), c.out) << c.in;
  }
}

TEST(Window, IsStoredAsGiven) {
  QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0xABCDEF));
  player.set_hwnd(window);
  EXPECT_EQ(player.hwnd(), window);
  player.set_hwnd(nullptr);
  EXPECT_EQ(player.hwnd(), nullptr);
}

TEST(SessionSettings, WithoutASessionAnswerZero) {
  QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  PlayerContext* context = Context(player);
  // Shutdown comes before the pointer is reset. After that the context has no session, and volume
  // and colour, which are kept there, have nowhere to go and read as zero.
  context->stream->Shutdown();
  context->stream.reset();
  player.set_volume(40);
  player.set_background_color(0x11223344);
  player.Mute();
  EXPECT_EQ(player.volume(), 0);
  EXPECT_EQ(player.background_color(), 0);
}

TEST(SessionSettings, VolumeIsClampedTo100AndReadFromTheOutput) {
  const struct {
    unsigned short in, out;
  } cases[] = {{0, 0}, {50, 50}, {100, 100}, {101, 100}, {250, 100}, {65535, 100}};
  QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  // The test session takes the place of the one from Init and records what it is handed. The
  // player's destruction shuts it down, so the pointer here is for inspection and is not deleted.
  TestSession* session = AttachTestSession(Context(player));
  EXPECT_EQ(player.volume(), 50) << "the output's initial volume";
  for (const auto& c : cases) {
    player.set_volume(c.in);
    EXPECT_EQ(session->volume, c.out) << c.in;
    EXPECT_EQ(player.volume(), c.out) << c.in;
  }
  player.Mute();
  EXPECT_TRUE(session->muted);
  player.Unmute();
  EXPECT_FALSE(session->muted);

  // The last row left the volume at 100, so a zero here shows that the getter asks the output and
  // does not fall back on a remembered value.
  session->has_output = false;
  EXPECT_EQ(player.volume(), 0) << "no output, no volume";
}

TEST(SessionSettings, BackgroundColourGoesToTheSurface) {
  QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  TestSession* session = AttachTestSession(Context(player));
  // 0xFF000000 is beyond the range of a signed 32-bit int, so the getter's value is cast to
  // unsigned for the comparison.
  EXPECT_EQ(static_cast<unsigned>(player.background_color()), 0xFF000000u);
  player.set_background_color(0x7F102030);
  EXPECT_EQ(session->background, 0x7F102030);
  EXPECT_EQ(player.background_color(), 0x7F102030);
  session->has_surface = false;
  EXPECT_EQ(player.background_color(), 0);
}

// What Play, Pause and Seek hand the session, and the playing flag they keep.
TEST(PlayControl, PlayHandsTheSessionOneValueOfTheSettings) {
  QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  PlayerContext* context = Context(player);
  TestSession* session = AttachTestSession(context);
  player.set_buffer_time(1500);
  context->buffer_time.store(
      4000);  // beyond the clamp, as a race with set_buffer_time could leave it
  player.set_hwnd(reinterpret_cast<HWND>(0x5678));
  player.Play();
  ASSERT_EQ(session->starts.size(), 1u);
  const SessionSettings first = session->starts[0];
  EXPECT_EQ(first.mode, kSessionModeLive);
  // 4000 ms is lowered to 2000 ms and handed over in seconds, hence 2.0.
  EXPECT_EQ(first.buffer_time_s, 2.0f);
  EXPECT_EQ(context->buffer_time.load(), 2000) << "the clamp is stored back";
  EXPECT_EQ(first.window, reinterpret_cast<void*>(0x5678));
  EXPECT_TRUE(first.choose_decoder);
  EXPECT_FALSE(first.player_was_playing);
  EXPECT_TRUE(context->playing.load());

  // A live player that plays is not restarted: the session hears of it, the settings stay.
  player.set_buffer_time(100);
  // The call still adds an entry to starts, so the count goes up although the live session is not
  // restarted. The 100 set above is picked up later by the first playback Play.
  player.Play();
  ASSERT_EQ(session->starts.size(), 2u);
  EXPECT_TRUE(session->starts[1].player_was_playing);
  EXPECT_FALSE(session->starts[1].choose_decoder);
  EXPECT_EQ(context->buffer_time.load(), 100) << "nothing is read from the context";

  // Live Pause: the session stops, so the player no longer plays.
  player.Pause();
  EXPECT_EQ(session->pauses, 1);
  // The flag is cleared because the session stopped; further down pause_stops is false, and the
  // same call leaves the flag set.
  EXPECT_FALSE(context->playing.load());

  // Playback: every Play hands over the settings; the decoder only while not yet playing.
  QuorixPlayerPlaybackConfig recording;
  recording.set_playback_id("rec1");
  player.Setup(&recording);
  player.Play();
  player.Play();
  ASSERT_EQ(session->starts.size(), 4u);
  EXPECT_EQ(session->starts[2].mode, kSessionModePlayback);
  EXPECT_TRUE(session->starts[2].choose_decoder);
  // The 100 ms set during live play reaches the session here, converted to seconds.
  EXPECT_EQ(session->starts[2].buffer_time_s, 0.1f);
  EXPECT_EQ(session->starts[3].mode, kSessionModePlayback);
  EXPECT_FALSE(session->starts[3].choose_decoder) << "frozen while playing";
  session->pause_stops = false;  // a recording's Pause pauses the sound only
  player.Pause();
  EXPECT_TRUE(context->playing.load());

  // Seek: inside the queued sound nothing more; a restart plays again with the settings.
  session->seek_restarts = false;
  player.Seek(5000);
  EXPECT_EQ(session->starts.size(), 4u);
  // With a restart reported, Seek hands the session the settings as Play does and adds a fifth
  // entry to starts.
  session->seek_restarts = true;
  player.Seek(61500);
  EXPECT_EQ(session->seeks, (std::vector<long long>{5000, 61500}));
  ASSERT_EQ(session->starts.size(), 5u);
  EXPECT_EQ(session->starts[4].mode, kSessionModePlayback);

  // Without both pipelines Play and Seek do nothing; Pause still reaches the session.
  session->pipelines = false;
  player.Play();
  player.Seek(1000);
  player.Pause();
  EXPECT_EQ(session->starts.size(), 5u);
  EXPECT_EQ(session->seeks.size(), 2u);
  EXPECT_EQ(session->pauses, 3);
}

TEST(PlayControl, PlayResolvesTheDecoderNameAndGpuIndexIntoTheSelection) {
  QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  PlayerContext* context = Context(player);
  std::vector<VideoCodecEntry> entries(2);
  entries[0].id = "NVDEC_H264";
  entries[1].id = "OpenH264";
  // Gives NVDEC_H264 two GPUs whose LUID and id bytes differ by one, so the selection shows which
  // index was taken. OpenH264 keeps an empty list.
  for (int i = 0; i < 2; ++i) {
    VideoCodecGpuEntry gpu;
    gpu.luid = 0x2222000000000000ull + static_cast<std::uint64_t>(i);
    // Fills the whole array though just 16 bytes are declared valid; a copy of the full array
    // would then leave 0x41 at index 16 of the selection and not the zero checked below.
    std::memset(gpu.gpu_id, 0x40 + i, sizeof gpu.gpu_id);
    gpu.gpu_id_size = 16;
    entries[0].gpus.push_back(gpu);
  }
  context->AdoptCodecEntries(std::move(entries));
  TestSession* session = AttachTestSession(context);
  // Index 1 of NVDEC_H264 resolves to the second GPU, with LUID 0x2222000000000001. OpenH264 has
  // no GPUs and gives a LUID of 0, and an empty name matches no entry and gives no decoder at all.
  const struct {
    const char* name;
    unsigned short gpu;
    quorix::video::DecoderKind kind;
    quorix::video::VideoCodecType codec;
    bool has_gpu;
    std::uint64_t luid;
  } cases[] = {
      {"NVDEC_H264", 1, quorix::video::DecoderKind::NVDEC, quorix::video::VideoCodecType::H264,
       true, 0x2222000000000001ull},
      {"OpenH264", 0, quorix::video::DecoderKind::OpenH264, quorix::video::VideoCodecType::H264,
       false, 0},
      {"", 0, quorix::video::DecoderKind::None, quorix::video::VideoCodecType::None, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    player.Pause();  // live: not playing, so the name and index can change
    player.set_video_codec_name(c.name);
    player.set_video_codec_gpu(c.gpu);
    player.Play();
    // back() is the start that this round made. The reference is good until the next Play adds to
    // the vector, which happens after the checks.
    const quorix::video::DecoderSelection& selection = session->starts.back().decoder;
    EXPECT_EQ(selection.kind, c.kind);
    EXPECT_EQ(selection.codec, c.codec);
    EXPECT_EQ(selection.has_gpu, c.has_gpu);
    EXPECT_EQ(selection.adapter_luid, c.luid);
    if (c.has_gpu) {
      EXPECT_EQ(selection.gpu_id_size, 16u);
      EXPECT_EQ(selection.gpu_id[0], 0x41);
      EXPECT_EQ(selection.gpu_id[15], 0x41);
      EXPECT_EQ(selection.gpu_id[16], 0) << "only the valid bytes are copied";
    }
  }
}

TEST(PlayerDestruction, ShutsTheSessionDownOnce) {
  // Starts at -1 so that a hook that did not run can be told from a count of zero.
  int shutdowns = -1;
  {
    QuorixPlayer player;
    ASSERT_TRUE(player.Init());
    TestSession* session = AttachTestSession(Context(player));
    // The count is copied out during shutdown, as the session is gone once the block ends. A
    // second shutdown would run the hook again and leave 2.
    session->on_shutdown = [&shutdowns, session] { shutdowns = session->shutdowns; };
  }
  EXPECT_EQ(shutdowns, 1);
}

TEST(PlayerCopy, AssignmentSharesTheContext) {
  QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  player.set_key("shared");
  QuorixPlayer alias;
  // Assignment copies the pointer and not the settings, so both players now refer to one context.
  alias = player;
  EXPECT_EQ(alias.instance(), player.instance());
  EXPECT_EQ(alias.key(), "shared");
  // Only one of the two may destroy the player.
  QuorixPlayer empty;
  // Taking the state of a player without Init detaches alias, which leaves the shared context to
  // player alone when the destructors run in reverse order of declaration.
  alias = empty;
  EXPECT_EQ(alias.instance(), nullptr);
}

}  // namespace
