// quorix-play's command line as a script sees it: every bad command line ends with exit status 2,
// one message and the usage on stderr and nothing on stdout, before anything connects; a player
// that never reaches Playing ends with 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "xvfb_server.h"

namespace quorix::e2e {
namespace {

struct BadCommandLine {
  const char* what;
  std::vector<std::string> args;
  const char* message;  // part of the one-line complaint
};

const std::vector<std::string> kLive = {"--stream", "demo",     "--key",
                                        "demo-key", "--secret", "demo-secret"};

std::vector<std::string> Live(std::vector<std::string> extra) {
  std::vector<std::string> args = kLive;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(PlayCommandLineTest, BadArgumentsExitWithTwoAndTheUsage) {
  const std::vector<BadCommandLine> cases = {
      {"nothing", {}, "exactly one of --stream and --playback"},
      {"both ids",
       {"--stream", "a", "--playback", "b", "--key", "k", "--secret", "s"},
       "exactly one"},
      {"id with a hyphen",
       {"--stream", "cam-01", "--key", "k", "--secret", "s"},
       "letters or digits"},
      {"65-character live id",
       {"--stream", std::string(65, 'a'), "--key", "k", "--secret", "s"},
       "1 to 64"},
      {"no secret", {"--stream", "demo", "--key", "k"}, "--key and --secret are required"},
      {"257-byte key",
       {"--stream", "demo", "--key", std::string(257, 'k'), "--secret", "s"},
       "1 to 256"},
      {"lower-case decoder", Live({"--decoder", "openh264"}), "unknown decoder"},
      {"gpu without decoder", Live({"--gpu", "0"}), "--gpu needs --decoder"},
      {"buffer above 2000", Live({"--buffer-ms", "2001"}), "0 to 2000"},
      {"negative buffer", Live({"--buffer-ms", "-1"}), "0 to 2000"},
      {"volume above 100", Live({"--volume", "101"}), "0 to 100"},
      {"volume not a number", Live({"--volume", "loud"}), "0 to 100"},
      {"colour without alpha", Live({"--background", "0xFF8800"}), "0xAARRGGBB"},
      {"colour not hex", Live({"--background", "0xGG000000"}), "0xAARRGGBB"},
      {"seek on a live stream", Live({"--seek", "1000@1"}), "recordings"},
      {"seek without @",
       {"--playback", "r", "--key", "k", "--secret", "s", "--seek", "1000"},
       "MS@SECONDS"},
      {"seek after the end",
       {"--playback", "r", "--key", "k", "--secret", "s", "--seconds", "2", "--seek", "1@3"},
       "beyond --seconds"},
      {"pause on a live stream", Live({"--pause", "1"}), "recordings"},
      {"resume on a live stream", Live({"--resume", "1"}), "recordings"},
      {"pause without seconds",
       {"--playback", "r", "--key", "k", "--secret", "s", "--pause", "soon"},
       "number of seconds"},
      {"resume after the end",
       {"--playback", "r", "--key", "k", "--secret", "s", "--seconds", "2", "--resume", "3"},
       "beyond --seconds"},
      {"zero seconds", Live({"--seconds", "0"}), "above 0"},
      {"snapshot not png", Live({"--snapshot", "shot.jpg"}), "FILE.png"},
      {"wav not wav", Live({"--wav", "sound.raw"}), "FILE.wav"},
      {"window and headless", Live({"--window", "--headless"}), "exclude each other"},
      {"bad size", Live({"--size", "640by360"}), "WxH"},
      {"value missing", Live({"--seconds"}), "needs a value"},
      {"unknown option", Live({"--fullscreen", "1"}), "unknown option"},
      {"stray word", Live({"extra"}), "unexpected argument"},
  };
  for (const BadCommandLine& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {QUORIX_E2E_PLAY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult r = RunProgram(argv, 60);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: quorix-play"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(PlayCommandLineTest, HelpGoesToStdoutWithStatusZero) {
  const ProcessResult r = RunProgram({QUORIX_E2E_PLAY, "--help"}, 60);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("usage: quorix-play"), std::string::npos);
  EXPECT_NE(r.out.find("exit status"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

// A stream the service does not serve: the library tells the application the service's error
// once and keeps retrying, so quorix-play is the one that must turn the missing Playing state
// into a failure that a script sees.
TEST(PlayCommandLineTest, NoPlayingStateWithinTheTimeoutExitsWithOne) {
  Service service;
  ASSERT_TRUE(service.running()) << service.Log();
  const ProcessResult r =
      RunProgram({QUORIX_E2E_PLAY, "--stream", "nosuchstream", "--key", "demo-key", "--secret",
                  "demo-secret", "--headless", "--timeout", "3", "--seconds", "60"},
                 120);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("no Playing state within 3.0 s"), std::string::npos) << r.err;
  const std::string error_line = "quorix-play: error 404: unknown stream or recording\n";
  const std::size_t first = r.err.find(error_line);
  EXPECT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(error_line, first + 1), std::string::npos) << "heard once: " << r.err;
  EXPECT_NE(r.out.find("summary: never reached Playing"), std::string::npos) << r.out;
}

// The window path on a real X server (a private Xvfb on a display it picks itself): the
// window opens, Xlib is made thread-safe before SDL starts, and a snapshot of a window in which
// nothing was drawn is refused instead of saved as a picture.
TEST(PlayCommandLineTest, WindowOnAnX11DisplayWithNothingDrawnGivesNoSnapshot) {
  Service service;
  ASSERT_TRUE(service.running()) << service.Log();
  const std::string png = TempPath("window.png");
  std::remove(png.c_str());
  test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.Start("640x480x24")) << "Xvfb did not start";
  const ProcessResult r =
      RunProgram({"/usr/bin/env", "DISPLAY=" + xvfb.display(), QUORIX_E2E_PLAY, "--stream",
                  "nosuchstream", "--key", "demo-key", "--secret", "demo-secret", "--window",
                  "--size", "160x90", "--timeout", "2", "--seconds", "30", "--snapshot", png},
                 180);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("no Playing state within 2.0 s"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("only the background"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(png));
}

}  // namespace
}  // namespace quorix::e2e
