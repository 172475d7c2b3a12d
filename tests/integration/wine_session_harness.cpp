/*
 * Gives the Wine tests a message-pumping wait, a service port read from the environment, a window
 * and a configured player. A test reads the port, points the library at it with an
 * EndpointOverride, then builds a TestWindow and passes its handle to TestPlayer. Set-up failures
 * are recorded as non-fatal gtest failures, so a test has to check ready() before using the
 * player.
 */
#include "wine_session_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "stream/stream.h"

namespace quorix::wine_e2e {

// ---- helpers ----

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    // Tested after the queue is drained and before the deadline, so `done` runs at least once even
    // with a zero limit.
    if (done()) return true;
    if (Clock::now() > deadline) return false;
    // With no handles to wait for, this sleeps up to 10 ms but wakes early when a message arrives.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

int ServicePort(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return 0;
  char* end = nullptr;
  const long port = std::strtol(text, &end, 10);
  // Rejects an empty value (end == text), trailing text such as "80a", and out-of-range ports;
  // strtol saturates on overflow, so huge numbers fail the range check too.
  if (end == text || *end != '\0' || port <= 0 || port > 65535) return 0;
  return static_cast<int>(port);
}

// ---- TestWindow ----

namespace {

constexpr char kWindowClass[] = "QuorixWineSessionTest";

void RegisterWindowClassOnce() {
  // The static initialiser runs once per process; registering the same class name again would
  // fail.
  static const bool registered = [] {
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = kWindowClass;
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    return RegisterClassA(&window_class) != 0;
  }();
  (void)registered;
}

}  // namespace

TestWindow::TestWindow(int width, int height) {
  RegisterWindowClassOnce();
  // WS_POPUP has no frame, so the client area is the window's size.
  hwnd_ = CreateWindowExA(0, kWindowClass, "quorix wine session", WS_POPUP | WS_VISIBLE, 0, 0,
                          width, height, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

TestWindow::~TestWindow() {
  // Win32 lets only the creating thread destroy a window.
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

// ---- player set-up ----

EndpointOverride::EndpointOverride(int port) {
  stream::Stream::OverrideEndpointForTests("127.0.0.1", port);
}

EndpointOverride::~EndpointOverride() { stream::Stream::OverrideEndpointForTests(nullptr, 0); }

TestPlayer::TestPlayer(int port, HWND window) : player_(std::make_unique<player::QuorixPlayer>()) {
  if (port == 0 || window == nullptr) {
    ADD_FAILURE() << "no service port or no window";
    return;
  }
  if (!player_->Init()) {
    ADD_FAILURE() << "Init failed";
    return;
  }
  // The decoder list Init built for this machine; under Wine no vendor runtime is found, and the
  // software decoder is always listed.
  bool listed = false;
  for (const player::QuorixPlayerVideoCodec* codec : player_->EnumerateVideoCodecs()) {
    listed |= codec->name() == "OpenH264" && codec->codec() == "AVC" && !codec->hardware();
  }
  if (!listed) {
    ADD_FAILURE() << "OpenH264 is missing from the decoder list";
    return;
  }
  player_->SetListener(&log_);
  player_->set_key("demo-key");
  player_->set_secret_key("demo-secret");
  player::QuorixPlayerLiveConfig live;
  live.set_stream_id("demo");
  player_->Setup(&live);
  player_->set_video_codec_name("OpenH264");
  player_->set_buffer_time(200);
  player_->set_hwnd(window);
  // Reads the name back, so ready_ is true only if the player kept the choice.
  ready_ = player_->video_codec_name() == "OpenH264";
  EXPECT_TRUE(ready_);
}

// Destroys the player while log_, its listener, is still alive.
TestPlayer::~TestPlayer() { player_.reset(); }

}  // namespace quorix::wine_e2e
