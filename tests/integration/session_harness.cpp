/*
 * Gives each integration test a real player talking to a real service inside one process. A global
 * environment starts the SDK once, the clips are loaded on first use and shared, and LocalService
 * redirects new streams to its own port for as long as it lives. Constructors cannot return a
 * failure, so they record a test failure and leave started() or ready() false for the test to
 * check.
 */
#include "session_harness.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "clip.h"
#include "core/player_context.h"
#include "demo_player.h"
#include "stream/pull_stream.h"
#include "stream/stream.h"
#include "test_media.h"

namespace quorix::integration {

namespace {

// SDL's headless drivers, chosen before anything starts SDL; a driver the runner chose wins.
// The SDK is started once for the whole program, as an application does.
class SdkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("SDL_RENDER_DRIVER", "software", 0);
    ASSERT_TRUE(player::InitSdk());
  }
  void TearDown() override { player::ShutdownSdk(); }
};
// The initialiser registers the environment before main runs the tests; GoogleTest owns the object
// and deletes it.
const auto* const kSdk = ::testing::AddGlobalTestEnvironment(new SdkEnvironment);

std::shared_ptr<const service::Clip> LoadTestClip(const std::string& video) {
  std::string error;
  auto loaded = service::LoadClip(video, stream::testing::OpusClip().string(), 25, &error);
  EXPECT_NE(loaded, nullptr) << error;
  return loaded;
}

// Function-local statics keep each clip for the whole program, and the AV1 one is loaded only when
// first asked for. A failed load is kept too, so later calls return null again.
std::shared_ptr<const service::Clip> TestClip(bool av1) {
  static const std::shared_ptr<const service::Clip> h264 =
      LoadTestClip(stream::testing::H264Clip().string());
  if (!av1) return h264;
  static const std::shared_ptr<const service::Clip> av1_clip =
      LoadTestClip(stream::testing::Av1Clip().string());
  return av1_clip;
}

}  // namespace

// ---- LocalService ----

LocalService::LocalService(const service::FaultPlan& faults, bool av1) {
  service::ServiceConfig config = service::ServiceConfig::Default();
  // Port 0 lets the system pick a free port, which is known only after Start; the endpoint
  // override therefore comes last.
  config.port = 0;
  config.faults = faults;
  // Player ids are letters and digits only; the default recording's id has a hyphen.
  for (service::MediaEntry& entry : config.playbacks) {
    entry.id.erase(std::remove(entry.id.begin(), entry.id.end(), '-'), entry.id.end());
  }
  server_ = std::make_unique<service::ServiceServer>(config);
  server_->set_log([](const std::string&) {});
  const auto clip = TestClip(av1);
  // Without a clip the server is never started and started_ stays false.
  if (!clip) return;
  for (const auto& entry : server_->config().streams) server_->AddClip(entry.id, clip);
  for (const auto& entry : server_->config().playbacks) server_->AddClip(entry.id, clip);
  std::string error;
  started_ = server_->Start(true, &error);
  EXPECT_TRUE(started_) << error;
  if (started_) stream::Stream::OverrideEndpointForTests("127.0.0.1", server_->port());
}

std::size_t LocalService::accepted_requests() const {
  std::size_t n = 0;
  for (const service::ConnectionReport& r : server_->reports()) n += r.request_ok ? 1 : 0;
  return n;
}

LocalService::~LocalService() {
  server_->Stop();
  // Null and 0 remove the override, so later streams no longer aim at the stopped server's port.
  stream::Stream::OverrideEndpointForTests(nullptr, 0);
}

// ---- TestPlayer ----

TestPlayer::TestPlayer(const char* playback_id)
    : player_(std::make_unique<player::QuorixPlayer>()) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    ADD_FAILURE() << SDL_GetError();
    return;
  }
  window_ = SDL_CreateWindow("integration", 0, 0, kWindowWidth, kWindowHeight, SDL_WINDOW_HIDDEN);
  if (window_ == nullptr) {
    ADD_FAILURE() << SDL_GetError();
    return;
  }
  test::DemoPlayerSettings settings;
  settings.playback_id = playback_id;
  settings.buffer_time_ms = 200;
  ready_ = test::SetUpDemoPlayer(*player_, &log_, reinterpret_cast<HWND>(window_), settings);
  EXPECT_TRUE(ready_) << "Init failed or OpenH264 was not taken";
}

TestPlayer::~TestPlayer() {
  // The player goes first because its threads draw into the window destroyed next.
  Destroy();
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

PlayerContext* TestPlayer::context() { return core::ContextOf(player_.get()); }

stream::PullStream* TestPlayer::session() {
  PlayerContext* c = context();
  // Null when there is no context, no stream yet, or a stream of another type.
  return c != nullptr ? dynamic_cast<stream::PullStream*>(c->stream.get()) : nullptr;
}

Clock::duration TestPlayer::Destroy() {
  const Clock::time_point start = Clock::now();
  // A second call finds player_ empty and does nothing, so a test may call Destroy before the
  // destructor does.
  player_.reset();
  return Clock::now() - start;
}

}  // namespace quorix::integration
