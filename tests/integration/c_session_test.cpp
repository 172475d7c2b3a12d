// The same live stream through the flat C interface, whose statistics callback names the kind of
// every report: Reset before each attempt, Established once the description is parsed, Periodic
// about once a second afterwards, with the codec blocks filled as the C records define them.
#include <quorix/player/player.h>
#include <quorix/player/player.hpp>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/player_context.h"
#include "session_harness.h"

namespace quorix::integration {
namespace {

using namespace std::chrono_literals;

struct CReport {
  int kind;
  std::int64_t received_bytes;
  std::uint8_t has_audio, has_video;
  std::string audio_codec, video_codec;
  int channels, sample_rate, width, height, frame_rate;
};

// The C callbacks carry no user value: one recorder for the program.
struct CRecorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<CReport> reports;
  std::vector<int> states;
  std::vector<int> errors;
};
CRecorder recorder;

void OnCStats(int kind, float, std::int64_t received_bytes, float, std::uint8_t has_audio,
              std::uint8_t has_video, const QuorixPlayerAudioStatsBlock* audio,
              const QuorixPlayerVideoStatsBlock* video) {
  CReport r{kind,
            received_bytes,
            has_audio,
            has_video,
            audio->codec_name,
            video->codec_name,
            audio->channels,
            audio->sample_rate,
            video->width,
            video->height,
            video->frame_rate};
  {
    std::lock_guard<std::mutex> lock(recorder.mutex);
    recorder.reports.push_back(r);
  }
  recorder.changed.notify_all();
}

void OnCState(int state) {
  {
    std::lock_guard<std::mutex> lock(recorder.mutex);
    recorder.states.push_back(state);
  }
  recorder.changed.notify_all();
}

void OnCError(int code) {
  std::lock_guard<std::mutex> lock(recorder.mutex);
  recorder.errors.push_back(code);
}

// A C player with every callback set, pointed at the local service's live stream "demo", playing
// into `window`.
void* PlayThroughTheCInterface(SDL_Window* window) {
  void* handle = QuorixPlayerConstructor();
  if (handle == nullptr || !QuorixPlayerCreateInstance(handle)) return handle;
  VideoCodecEntry openh264;  // what the decoder enumeration lists on a machine without GPUs
  openh264.id = "OpenH264";
  openh264.codec_name = "AVC";
  core::ContextOf(static_cast<player::QuorixPlayer*>(handle))->AdoptCodecEntries({openh264});
  QuorixPlayerSetStatsCallback(handle, &OnCStats);
  QuorixPlayerSetStateCallback(handle, &OnCState);
  QuorixPlayerSetErrorCallback(handle, &OnCError);
  QuorixPlayerSetKey(handle, "demo-key");
  QuorixPlayerSetSecretKey(handle, "demo-secret");
  QuorixPlayerSetLiveConfig(handle, "demo");
  QuorixPlayerSetVideoCodecName(handle, "OpenH264");
  QuorixPlayerSetHwnd(handle, reinterpret_cast<HWND>(window));
  QuorixPlayerPlay(handle);
  return handle;
}

TEST(CSession, ReportsResetEstablishedAndPeriodicInThatOrder) {
  LocalService service;
  ASSERT_TRUE(service.started());
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("c", 0, 0, 176, 144, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();

  void* handle = PlayThroughTheCInterface(window);
  ASSERT_NE(handle, nullptr);

  std::vector<CReport> reports;
  std::vector<int> states;
  {
    std::unique_lock<std::mutex> lock(recorder.mutex);
    const bool done = recorder.changed.wait_for(lock, 30s, [] {
      int decoded = 0;
      for (const CReport& r : recorder.reports) decoded += (r.kind == 2 && r.width > 0);
      return decoded >= 2;
    });
    reports = recorder.reports;
    states = recorder.states;
    EXPECT_TRUE(done);
    EXPECT_TRUE(recorder.errors.empty());
  }
  QuorixPlayerDestructor(handle);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);

  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports[0].kind, 1) << "an attempt starts with Reset";
  EXPECT_EQ(reports[0].has_audio + reports[0].has_video, 0);
  EXPECT_EQ(reports[1].kind, 0) << "then Established";
  EXPECT_EQ(reports[1].has_audio, 1);
  EXPECT_EQ(reports[1].has_video, 1);
  EXPECT_EQ(reports[1].audio_codec, "Opus");
  EXPECT_EQ(reports[1].channels, 2);
  EXPECT_EQ(reports[1].sample_rate, 48000);
  EXPECT_EQ(reports[1].video_codec, "H.264");
  for (std::size_t i = 2; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].kind, 2) << "report " << i;
    EXPECT_EQ(reports[i].video_codec, "H.264");
    if (reports[i].width > 0) {
      EXPECT_EQ(reports[i].width, 176);
      EXPECT_EQ(reports[i].height, 144);
    }
  }
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), 2);
}

TEST(CSession, TheErrorCallbackHearsEachFailureOnceWhileItLasts) {
  struct Case {
    const char* what;
    void (*plan)(service::FaultPlan&);
    int code;
  } cases[] = {
      {"refused credentials", [](service::FaultPlan& f) { f.fail_authentication = true; }, 401},
      {"a description that cannot be applied",
       [](service::FaultPlan& f) {
         f.flip_line = "m=audio";
         f.flip_offset = 2;  // m=backup
       },
       QUORIX_PLAYER_ERROR_BAD_DESCRIPTION},
  };
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("c", 0, 0, 176, 144, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service::FaultPlan faults;
    c.plan(faults);
    LocalService service(faults);
    ASSERT_TRUE(service.started());
    {
      std::lock_guard<std::mutex> lock(recorder.mutex);
      recorder.reports.clear();
      recorder.states.clear();
      recorder.errors.clear();
    }
    void* handle = PlayThroughTheCInterface(window);
    ASSERT_NE(handle, nullptr);
    std::vector<int> errors;
    {
      // Three attempts (0, 0.5 and 1.5 s): the failure lasts, the callback heard it once.
      std::unique_lock<std::mutex> lock(recorder.mutex);
      EXPECT_TRUE(recorder.changed.wait_for(lock, 30s, [] {
        int resets = 0;
        for (const CReport& r : recorder.reports) resets += r.kind == 1;
        return resets >= 3;
      }));
      errors = recorder.errors;
      EXPECT_TRUE(recorder.states.empty() || recorder.states.back() != 1) << "nothing plays";
    }
    QuorixPlayerDestructor(handle);
    EXPECT_EQ(errors, std::vector<int>{c.code});
  }
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace quorix::integration
