// What the Windows end-to-end tests share under Wine: the event log of the Linux session tests
// (event_log.h), a real Win32 window for the Direct3D 11 picture, the endpoint of the
// quorix-service the runner started natively on Linux (its port in an environment variable), and
// a player set up as a Windows application sets it up.
//
// Threads: events arrive on the library's threads; the log takes them under its mutex. The test
// thread owns the window, so its waits keep pumping the window's messages (a Win32 window whose
// thread never reads its queue can stall calls from the library's presentation thread). Every
// wait has a generous bound, so a slow or loaded machine only makes the tests take longer.
#pragma once

#include <quorix/player/player.hpp>

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "event_log.h"

namespace quorix::wine_e2e {

using integration::AudioOf;
using integration::Clock;
using integration::CountIf;
using integration::Event;
using integration::EventLog;
using integration::ExpectAFirstAttemptThatPlays;
using integration::ExpectCReportsOfAFirstAttempt;
using integration::ExpectedPicture;
using integration::FindState;
using integration::IsDecodedVideoReport;
using integration::IsDrawnVideoReport;
using integration::IsError;
using integration::IsReset;
using integration::IsWaveform;
using integration::Milliseconds;
using integration::States;
using integration::StreamFigures;
using integration::VideoOf;

// Polls `done` every 10 ms while dispatching this thread's window messages; false when `limit`
// passed first.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The loopback port of a service the runner started, from the environment variable `name`;
// 0 when missing or malformed.
int ServicePort(const char* name);

// A visible top-level window of the given client size, owned by the creating thread.
class TestWindow {
 public:
  TestWindow(int width, int height);
  ~TestWindow();
  HWND hwnd() const { return hwnd_; }

 private:
  HWND hwnd_ = nullptr;
};

// A player pointed at the live stream "demo" of the service on `port`, with OpenH264 chosen from
// the decoder list Init built, drawing into `window`. The endpoint override is process-wide: one
// TestPlayer at a time.
class TestPlayer {
 public:
  TestPlayer(int port, HWND window);
  ~TestPlayer();
  bool ready() const { return ready_; }
  player::QuorixPlayer& player() { return *player_; }
  EventLog& log() { return log_; }

 private:
  EventLog log_;
  std::unique_ptr<player::QuorixPlayer> player_;
  bool ready_ = false;
};

// Points the library's sessions at 127.0.0.1:port, and back at the build's endpoint at the end.
class EndpointOverride {
 public:
  explicit EndpointOverride(int port);
  ~EndpointOverride();
};

}  // namespace quorix::wine_e2e
