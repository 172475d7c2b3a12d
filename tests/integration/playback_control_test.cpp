// Play, Pause and Seek on a real player: what they hand to the session, the decoder and both
// pipelines. The session runs against a service that refuses every request, so nothing is
// received and the values looked at stay as the control operations left them. The network
// thread applies what Play handed over before its next attempt, which begins with a Reset
// report; the tests look once that report has arrived.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "core/player_context.h"
#include "session_harness.h"
#include "stream/pull_stream.h"

namespace quorix::integration {
namespace {

using namespace std::chrono_literals;
using video::DecoderKind;
using video::VideoCodecType;

constexpr auto kEventLimit = 30s;

// Waits for the first attempt after Play (its Reset report): by then the network thread has
// applied the settings to the pipelines, and the report orders those writes before the reads.
bool WaitForAnAttempt(LocalSession& p) {
  return p.log().WaitFor(
      [](const std::vector<Event>& events) { return CountIf(events, &IsReset) >= 1; }, kEventLimit);
}

service::FaultPlan Refusing() {
  service::FaultPlan faults;
  faults.error_reply = true;
  return faults;
}

VideoCodecEntry Entry(const char* id, int gpus) {
  VideoCodecEntry e;
  e.id = id;
  e.display_name = id;
  e.codec_name = std::strstr(id, "AV1") != nullptr ? "AV1" : "AVC";
  e.hardware = std::strcmp(id, "OpenH264") != 0 && std::strcmp(id, "DAV1D_AV1") != 0;
  for (int i = 0; i < gpus; ++i) {
    VideoCodecGpuEntry g;
    g.name = L"GPU";
    g.luid = 0x1111000000000000ull + static_cast<std::uint64_t>(i);
    for (std::size_t b = 0; b < sizeof g.gpu_id; ++b) {
      g.gpu_id[b] = static_cast<std::uint8_t>(b * 3 + static_cast<std::size_t>(i));
    }
    g.gpu_id_size = 256;
    e.gpus.push_back(g);
  }
  return e;
}

// Every decoder name the machine could list, each with two GPUs.
void OfferAllDecoders(LocalSession& p) {
  std::vector<VideoCodecEntry> entries;
  for (const char* id : {"AMF_AV1", "AMF_H264", "MFX_AV1", "MFX_H264", "NVDEC_AV1", "NVDEC_H264",
                         "OpenH264", "DAV1D_AV1"}) {
    entries.push_back(Entry(id, 2));
  }
  p.context()->AdoptCodecEntries(std::move(entries));
}

struct DecoderCase {
  const char* name;
  DecoderKind kind;
  VideoCodecType codec;
};

void PrintTo(const DecoderCase& c, std::ostream* out) {
  *out << (c.name[0] != '\0' ? c.name : "empty");
}

class PlayChoosesTheDecoder : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(PlayChoosesTheDecoder, FromTheNameTheApplicationSet) {
  LocalSession p(Refusing());
  ASSERT_TRUE(p.ready());
  OfferAllDecoders(p);
  p.player().set_video_codec_name(GetParam().name);
  p.player().Play();
  ASSERT_TRUE(WaitForAnAttempt(p));
  video::VideoRender& render = *p.session()->video_render();
  EXPECT_EQ(render.decoder().kind, GetParam().kind);
  EXPECT_EQ(render.decoder().codec, GetParam().codec);
  EXPECT_EQ(render.codec(), GetParam().codec);
  EXPECT_TRUE(p.session()->running());
  EXPECT_TRUE(p.context()->playing.load());
}

INSTANTIATE_TEST_SUITE_P(
    Names, PlayChoosesTheDecoder,
    ::testing::Values(DecoderCase{"AMF_AV1", DecoderKind::AMF, VideoCodecType::AV1},
                      DecoderCase{"AMF_H264", DecoderKind::AMF, VideoCodecType::H264},
                      DecoderCase{"MFX_AV1", DecoderKind::MFX, VideoCodecType::AV1},
                      DecoderCase{"MFX_H264", DecoderKind::MFX, VideoCodecType::H264},
                      DecoderCase{"NVDEC_AV1", DecoderKind::NVDEC, VideoCodecType::AV1},
                      DecoderCase{"NVDEC_H264", DecoderKind::NVDEC, VideoCodecType::H264},
                      DecoderCase{"OpenH264", DecoderKind::OpenH264, VideoCodecType::H264},
                      DecoderCase{"DAV1D_AV1", DecoderKind::Dav1d, VideoCodecType::AV1},
                      // Not stored by set_video_codec_name, so Play finds no name.
                      DecoderCase{"openh264", DecoderKind::None, VideoCodecType::None},
                      DecoderCase{"", DecoderKind::None, VideoCodecType::None}),
    [](const ::testing::TestParamInfo<DecoderCase>& info) {
      return info.param.name[0] != '\0' ? std::string(info.param.name) : std::string("empty");
    });

TEST(PlayControl, HandsTheChosenGpusIdentityToTheDecoder) {
  LocalSession p(Refusing());
  ASSERT_TRUE(p.ready());
  OfferAllDecoders(p);
  p.player().set_video_codec_name("NVDEC_H264");
  p.player().set_video_codec_gpu(1);
  p.player().Play();
  ASSERT_TRUE(WaitForAnAttempt(p));
  const video::VideoDecoder& decoder = p.session()->video_render()->decoder();
  const VideoCodecGpuEntry& gpu = p.context()->codec_entries[5].gpus[1];
  ASSERT_EQ(p.context()->codec_entries[5].id, "NVDEC_H264");
  EXPECT_EQ(decoder.adapter_luid, gpu.luid);
  EXPECT_EQ(std::memcmp(decoder.gpu_id.data(), gpu.gpu_id, decoder.gpu_id.size()), 0);
}

TEST(PlayControl, WithoutAMatchingGpuEntryTheDecoderKeepsItsAdapter) {
  LocalSession p(Refusing());  // OpenH264 is listed without GPUs
  ASSERT_TRUE(p.ready());
  p.player().Play();
  ASSERT_TRUE(WaitForAnAttempt(p));
  const video::VideoDecoder& decoder = p.session()->video_render()->decoder();
  EXPECT_EQ(decoder.kind, DecoderKind::OpenH264);
  EXPECT_EQ(decoder.adapter_luid, 0u);
  for (std::uint8_t b : decoder.gpu_id) ASSERT_EQ(b, 0);
}

struct BufferCase {
  unsigned short milliseconds;
  float seconds;
};

void PrintTo(const BufferCase& c, std::ostream* out) { *out << c.milliseconds << " ms"; }

class PlayHandsOverTheBufferTime : public ::testing::TestWithParam<BufferCase> {};

TEST_P(PlayHandsOverTheBufferTime, InSecondsToBothPipelines) {
  LocalSession p(Refusing());
  ASSERT_TRUE(p.ready());
  p.player().set_buffer_time(GetParam().milliseconds);
  p.player().Play();
  ASSERT_TRUE(WaitForAnAttempt(p));
  EXPECT_EQ(p.session()->audio_render()->buffer_time(), GetParam().seconds);
  EXPECT_EQ(p.session()->video_render()->buffer_time(), GetParam().seconds);
}

INSTANTIATE_TEST_SUITE_P(Times, PlayHandsOverTheBufferTime,
                         ::testing::Values(BufferCase{0, 0.0f}, BufferCase{750, 0.75f},
                                           BufferCase{2000, 2.0f}, BufferCase{5000, 2.0f}),
                         [](const ::testing::TestParamInfo<BufferCase>& info) {
                           return std::to_string(info.param.milliseconds) + "_ms";
                         });

TEST(PlayControl, ASecondLivePlayChangesNothing) {
  LocalSession p(Refusing());
  ASSERT_TRUE(p.ready());
  p.player().set_buffer_time(300);
  p.player().Play();
  p.player().set_buffer_time(1500);
  p.player().Play();
  ASSERT_TRUE(WaitForAnAttempt(p));
  EXPECT_EQ(p.session()->audio_render()->buffer_time(), 0.3f);
  EXPECT_EQ(p.session()->video_render()->buffer_time(), 0.3f);
}

TEST(PlayControl, LivePauseStopsTheSessionAndSeekDoesNothing) {
  LocalSession p(Refusing());
  ASSERT_TRUE(p.ready());
  p.player().Play();
  p.player().Seek(30000);
  EXPECT_TRUE(p.session()->running());
  EXPECT_FALSE(p.session()->seeking());
  EXPECT_EQ(p.session()->recording_window().Snapshot().start_s, 0);
  p.player().Pause();
  EXPECT_FALSE(p.session()->running());
  EXPECT_FALSE(p.context()->playing.load());
  EXPECT_FALSE(p.session()->audio_render()->paused());
}

TEST(PlayControl, PlaybackPausePausesTheSoundOnlyAndPlayResumesIt) {
  LocalSession p(Refusing(), "demorecording");
  ASSERT_TRUE(p.ready());
  p.player().Play();
  p.player().Pause();
  EXPECT_TRUE(p.session()->audio_render()->paused());
  EXPECT_TRUE(p.session()->running());
  EXPECT_TRUE(p.context()->playing.load());
  p.player().Play();
  EXPECT_FALSE(p.session()->audio_render()->paused());
  EXPECT_TRUE(p.session()->running());
}

TEST(PlayControl, PlaybackSeekOutsideTheBufferPlaysAgainAfterTheRestart) {
  LocalSession p(Refusing(), "demorecording");
  ASSERT_TRUE(p.ready());
  p.player().Play();
  p.player().Pause();
  p.player().Seek(61500);  // nothing is buffered: every request is refused
  EXPECT_FALSE(p.session()->seeking());
  EXPECT_TRUE(p.session()->running());
  // The network thread empties the pipelines before its next attempt and then plays again.
  const Clock::time_point limit = Clock::now() + kEventLimit;
  while (p.session()->audio_render()->paused() && Clock::now() < limit) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(p.session()->audio_render()->paused()) << "the restart plays again";
}

// A seek outside the downloaded sound while a window is still arriving: both pipelines are
// emptied and the recording restarts at the new window. Nothing of the old window may come back
// after the reset: the first sound that plays again is the new position's.
TEST(PlayControl, ARestartingSeekDuringAWindowPlaysOnlyTheNewPosition) {
  // Every connection stalls after 700 frames: the first window (0 to 8 s, about 600 frames)
  // arrives whole and plays, the second (8 s to the end, about 1000) stays open and incomplete,
  // and the window after the seek (17 s to the end, about 300) arrives whole again.
  service::FaultPlan faults;
  faults.stall_after_frames = 700;
  LocalSession p(faults, "demorecording");
  ASSERT_TRUE(p.ready());
  audio::AudioRender& audio = *p.session()->audio_render();
  // The audio clock in milliseconds (floor), kNoClock while there is none.
  const auto clock_ms = [&audio] {
    const std::int64_t clock = audio.playback_clock();
    return clock == audio::AudioRender::kNoClock ? clock : clock / 48;
  };
  p.player().Play();
  const Clock::time_point limit = Clock::now() + kEventLimit;
  while (clock_ms() == audio::AudioRender::kNoClock && Clock::now() < limit) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_NE(clock_ms(), audio::AudioRender::kNoClock) << "no sound played";
  ASSERT_LT(clock_ms(), 12000);

  p.player().Seek(17000);  // beyond what the first windows hold
  bool reset_seen = false;
  std::int64_t first_after_reset = audio::AudioRender::kNoClock;
  while (Clock::now() < limit) {
    const std::int64_t clock = clock_ms();
    if (clock == audio::AudioRender::kNoClock) {
      reset_seen = true;
    } else if (reset_seen) {
      first_after_reset = clock;
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(reset_seen);
  ASSERT_NE(first_after_reset, audio::AudioRender::kNoClock) << "no sound after the seek";
  EXPECT_GE(first_after_reset, 17000);
  EXPECT_LT(first_after_reset, 17000 + 2000);
}

TEST(PlayControl, NothingHappensBeforeInit) {
  player::QuorixPlayer player;
  player.Play();
  player.Pause();
  player.Seek(1000);
  EXPECT_EQ(player.instance(), nullptr);
}

}  // namespace
}  // namespace quorix::integration
