// The same live stream through the flat C interface, whose statistics callback names the kind of
// every report: Reset before each attempt, Established once the description is parsed, Periodic
// about once a second afterwards, with the codec blocks filled as the C records define them.
#include <quorix/player/player.h>
#include <quorix/player/player.hpp>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "c_recorder.h"
#include "core/player_context.h"
#include "session_harness.h"

namespace quorix::integration {
namespace {

using namespace std::chrono_literals;

using test::CRecord;
using test::CReport;

// A C player with every callback set, pointed at the local service's live stream "demo", playing
// into `window`.
void* PlayThroughTheCInterface(SDL_Window* window) {
  void* handle = QuorixPlayerConstructor();
  if (handle == nullptr || !QuorixPlayerCreateInstance(handle)) return handle;
  VideoCodecEntry openh264;  // what the decoder enumeration lists on a machine without GPUs
  openh264.id = "OpenH264";
  openh264.codec_name = "AVC";
  core::ContextOf(static_cast<player::QuorixPlayer*>(handle))->AdoptCodecEntries({openh264});
  test::RecordCCallbacks(handle);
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

  test::ClearCRecord();
  void* handle = PlayThroughTheCInterface(window);
  ASSERT_NE(handle, nullptr);

  EXPECT_TRUE(
      test::WaitForCRecord([](const CRecord& r) { return test::DecodedReports(r) >= 2; }, 30s));
  const CRecord record = test::CRecordSnapshot();
  const std::vector<int>& states = record.states;
  EXPECT_TRUE(record.errors.empty());
  QuorixPlayerDestructor(handle);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);

  ExpectedPicture picture;
  picture.width = 176;  // the drawn area is not checked here: the hidden window may not be drawn
  picture.height = 144;
  ExpectCReportsOfAFirstAttempt(record.reports, picture);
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
    test::ClearCRecord();
    void* handle = PlayThroughTheCInterface(window);
    ASSERT_NE(handle, nullptr);
    // Three attempts (0, 0.5 and 1.5 s): the failure lasts, the callback heard it once.
    EXPECT_TRUE(test::WaitForCRecord(
        [](const CRecord& r) {
          int resets = 0;
          for (const CReport& report : r.reports) resets += report.kind == 1;
          return resets >= 3;
        },
        30s));
    const CRecord record = test::CRecordSnapshot();
    EXPECT_TRUE(record.states.empty() || record.states.back() != 1) << "nothing plays";
    QuorixPlayerDestructor(handle);
    EXPECT_EQ(record.errors, std::vector<int>{c.code});
  }
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace quorix::integration
