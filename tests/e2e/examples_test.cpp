// The embedding examples as the README shows them: given a live stream id, credentials and a
// number of seconds, each plays the demo stream from the service for that long (sound only: they
// hand over no window) and prints what its callbacks hear; a wrong argument count is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e_support.h"

namespace quorix::e2e {
namespace {

struct Example {
  const char* name;
  const char* path;
  const char* media_report;  // how the example prints the report that names the media
};

TEST(EmbeddingExamples, PlayTheLiveDemoAndPrintWhatTheirCallbacksHear) {
  Service service;
  ASSERT_TRUE(service.running()) << service.Log();
  // The examples open the default sound device through SDL; here it plays nowhere.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const Example examples[] = {
      {"C", QUORIX_E2E_EXAMPLE_C, "audio 1 (Opus), video 1 (H.264)"},
      {"C++", QUORIX_E2E_EXAMPLE_CPP, "2 stream(s)"},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(e.name);
    const ProcessResult run = RunProgram({e.path, "demo", "demo-key", "demo-secret", "3"}, 120);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("state 2"), std::string::npos) << "Buffering\n" << run.out;
    EXPECT_NE(run.out.find("state 1"), std::string::npos) << "Playing\n" << run.out;
    EXPECT_NE(run.out.find(e.media_report), std::string::npos) << run.out;

    const ProcessResult usage = RunProgram({e.path, "demo", "demo-key"}, 60);
    EXPECT_EQ(usage.exit_code, 2) << usage.out << usage.err;
    EXPECT_NE(usage.err.find("usage:"), std::string::npos) << usage.err;
  }
}

}  // namespace
}  // namespace quorix::e2e
