#include "wine_session_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "stream/stream.h"

namespace quorix::wine_e2e {

// ---- EventLog ----

void EventLog::Add(Event event) {
  event.at = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(event));
}

void EventLog::OnAudioWaveform(player::QuorixPlayer*, short level) {
  // Levels come for every audio packet; one event of the kind shows that sound was played.
  std::lock_guard<std::mutex> lock(mutex_);
  if (level > max_waveform_level_) max_waveform_level_ = level;
  if (!waveform_seen_) {
    waveform_seen_ = true;
    Event e;
    e.kind = Event::kWaveform;
    e.at = Clock::now();
    events_.push_back(e);
  }
}

void EventLog::OnError(player::QuorixPlayer*, player::QuorixPlayerError*) {
  Event e;
  e.kind = Event::kError;
  Add(std::move(e));
}

void EventLog::OnStateChanged(player::QuorixPlayer*, player::QuorixPlayerState state) {
  Event e;
  e.kind = Event::kState;
  e.state = static_cast<int>(state);
  Add(std::move(e));
}

void EventLog::OnStats(player::QuorixPlayer*, player::QuorixPlayerStats* stats) {
  Event e;
  e.kind = Event::kStats;
  e.media_time = stats->media_time();
  e.received_bytes = stats->received_bytes();
  for (const player::QuorixPlayerStatsStream* s : stats->streams()) {
    StreamFigures f;
    f.type = s->type();
    if (f.type == 0) {
      const auto* a = static_cast<const player::QuorixPlayerStatsAudioStream*>(s);
      f.codec = a->codec_name();
      f.channels = a->channels();
      f.sample_rate = a->sample_rate();
    } else {
      const auto* v = static_cast<const player::QuorixPlayerStatsVideoStream*>(s);
      f.codec = v->codec_name();
      f.width = v->width();
      f.height = v->height();
      f.render_width = v->render_width();
      f.render_height = v->render_height();
      f.frame_rate = v->frame_rate();
    }
    e.streams.push_back(f);
  }
  Add(std::move(e));
}

std::vector<Event> EventLog::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

int EventLog::max_waveform_level() {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_waveform_level_;
}

// ---- helpers ----

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    if (done()) return true;
    if (Clock::now() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

int FindState(const std::vector<Event>& events, int state, std::size_t from) {
  for (std::size_t i = from; i < events.size(); ++i) {
    if (events[i].kind == Event::kState && events[i].state == state) return static_cast<int>(i);
  }
  return -1;
}

std::vector<int> States(const std::vector<Event>& events) {
  std::vector<int> states;
  for (const Event& e : events) {
    if (e.kind == Event::kState) states.push_back(e.state);
  }
  return states;
}

const StreamFigures* VideoOf(const Event& e) {
  for (const StreamFigures& s : e.streams) {
    if (s.type == 1) return &s;
  }
  return nullptr;
}

const StreamFigures* AudioOf(const Event& e) {
  for (const StreamFigures& s : e.streams) {
    if (s.type == 0) return &s;
  }
  return nullptr;
}

bool IsReset(const Event& e) {
  return e.kind == Event::kStats && e.streams.empty() && e.received_bytes == 0 &&
         e.media_time == 0;
}

int ServicePort(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return 0;
  char* end = nullptr;
  const long port = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || port <= 0 || port > 65535) return 0;
  return static_cast<int>(port);
}

// ---- TestWindow ----

namespace {

constexpr char kWindowClass[] = "QuorixWineSessionTest";

void RegisterWindowClassOnce() {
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
  ready_ = player_->video_codec_name() == "OpenH264";
  EXPECT_TRUE(ready_);
}

TestPlayer::~TestPlayer() { player_.reset(); }

}  // namespace quorix::wine_e2e
