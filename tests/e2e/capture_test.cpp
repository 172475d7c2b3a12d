// quorix-play's capture paths with real SDL and a real FIFO, without a player: the frames SDL's
// dummy driver saves become the snapshot (the last picture, never a clear, the scratch directory
// kept small), the PNG reads back exactly through ffmpeg, and sound written to the FIFO by
// writers that open and close it again and again arrives whole and in order in the WAV.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_capture.h"
#include "e2e_support.h"
#include "frame_capture.h"

namespace quorix::e2e {
namespace {

constexpr int kWidth = 64, kHeight = 48;

// SDL numbers saved frames per process, across windows: every present of this test program.
std::uint64_t g_presents = 0;

struct Colour {
  Uint8 r, g, b;
};

// A picture that cannot pass for a clear: four quadrants, their colours derived from `seed`.
std::vector<std::uint8_t> Picture(int seed) {
  const Colour quadrants[4] = {{static_cast<Uint8>(200 - seed), 30, 40},
                               {20, static_cast<Uint8>(180 + seed % 50), 60},
                               {10, 20, static_cast<Uint8>(250 - seed)},
                               {static_cast<Uint8>(seed * 3), 240, 10}};
  std::vector<std::uint8_t> rgb(kWidth * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Colour& c = quadrants[(y >= kHeight / 2 ? 2 : 0) + (x >= kWidth / 2 ? 1 : 0)];
      std::uint8_t* p = &rgb[(y * kWidth + x) * 3];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
  return rgb;
}

// Draws the way the library's surface does: a renderer of its own on the application's window,
// every frame cleared and presented; a picture is a texture copied over the clear.
class DummyWindow {
 public:
  explicit DummyWindow(const std::string& directory) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_VIDEO_DUMMY_SAVE_FRAMES", "1", 1);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(directory);
    ok_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (ok_) window_ = SDL_CreateWindow("capture", 0, 0, kWidth, kHeight, SDL_WINDOW_HIDDEN);
    if (window_ != nullptr) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ != nullptr) {
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STATIC,
                                   kWidth, kHeight);
    }
  }
  ~DummyWindow() {
    Close();
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (ok_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    std::filesystem::current_path(previous_);
  }
  bool ready() const { return texture_ != nullptr; }

  void Clear() {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
    ++g_presents;
  }
  void Draw(const std::vector<std::uint8_t>& rgb) {
    SDL_UpdateTexture(texture_, nullptr, rgb.data(), kWidth * 3);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
    ++g_presents;
  }
  // As the player's destruction: nothing draws any more.
  void Close() {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    texture_ = nullptr;
    renderer_ = nullptr;
  }

 private:
  std::filesystem::path previous_;
  bool ok_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
};

std::string FreshDirectory(const std::string& name) {
  const std::string dir = TempPath(name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::size_t FilesIn(const std::string& dir) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    n += entry.is_regular_file() ? 1 : 0;
  return n;
}

// Sequences of presents, as the presentation thread and the stopping session produce them. The
// snapshot is always the last picture, whatever clears follow it and however often it is polled.
struct FrameCase {
  const char* what;
  int pictures;      // pictures drawn, seeds 1..pictures
  int clears_after;  // clears presented after the last picture (a stop, a re-buffering)
  int poll_every;    // Poll after this many presents; 0: never
};

TEST(FrameCaptureTest, SnapshotIsTheLastPictureDrawn) {
  const std::vector<FrameCase> cases = {
      {"one picture, then the stop's clear", 1, 1, 0},
      {"many pictures polled after each", 60, 1, 1},
      {"many pictures polled now and then, several clears", 75, 4, 7},
      {"clears outlast the polls", 10, 12, 2},
      {"more clears between two polls than one poll looks at", 20, 6, 9},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = FreshDirectory("frames");
    const std::string png = TempPath("snapshot.png");
    std::remove(png.c_str());
    std::size_t most_files = 0;
    {
      DummyWindow window(dir);
      ASSERT_TRUE(window.ready()) << SDL_GetError();
      quorix::play::FrameCapture capture(dir);
      window.Clear();  // the surface's first clear, before any picture
      int presents = 1;
      auto presented = [&] {
        ++presents;
        if (c.poll_every > 0 && presents % c.poll_every == 0) {
          capture.Poll();
          most_files = std::max(most_files, FilesIn(dir));
        }
      };
      for (int seed = 1; seed <= c.pictures; ++seed) {
        window.Draw(Picture(seed));
        presented();
      }
      for (int i = 0; i < c.clears_after; ++i) {
        window.Clear();
        presented();
      }
      window.Close();
      std::string error;
      ASSERT_TRUE(capture.Save(png, &error)) << error;
      EXPECT_EQ(capture.frames_seen(), g_presents);
    }
    if (c.poll_every > 0) {
      EXPECT_LE(most_files, 3u) << "saved frames pile up";
    }
    EXPECT_EQ(FilesIn(dir), 0u) << "Save leaves frames behind";
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(ReadImage(png, &width, &height, &rgb));
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    EXPECT_TRUE(rgb == Picture(c.pictures)) << "the snapshot is not the last picture";
  }
}

TEST(FrameCaptureTest, OnlyClearsGiveNoSnapshot) {
  const std::string dir = FreshDirectory("clears");
  const std::string png = TempPath("clears.png");
  std::remove(png.c_str());
  DummyWindow window(dir);
  ASSERT_TRUE(window.ready()) << SDL_GetError();
  quorix::play::FrameCapture capture(dir);
  for (int i = 0; i < 5; ++i) {
    window.Clear();
    capture.Poll();
  }
  window.Close();
  std::string error;
  EXPECT_FALSE(capture.Save(png, &error));
  EXPECT_NE(error.find("only the background"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(png));

  quorix::play::FrameCapture nothing(FreshDirectory("empty"));
  EXPECT_FALSE(nothing.Save(png, &error));
  EXPECT_NE(error.find("no frame was presented"), std::string::npos) << error;
}

// SDL's disk driver opens the file with "wb" at every start of the output and closes it at every
// stop; the library restarts its output after every session. Each opening must continue the WAV.
TEST(AudioCaptureTest, EveryOpeningOfTheFifoContinuesTheWav) {
  const std::string dir = FreshDirectory("audio");
  const std::string fifo = dir + "/audio.fifo", wav_path = dir + "/out.wav";
  quorix::play::AudioCapture capture;
  std::string error;
  ASSERT_TRUE(capture.Start(fifo, wav_path, &error)) << error;

  // Odd write sizes split sample frames across writes and across openings.
  std::vector<std::int16_t> expected;
  std::int16_t next = -20000;
  for (int opening = 0; opening < 4; ++opening) {
    std::FILE* f = std::fopen(fifo.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int write = 0; write < 50; ++write) {
      std::vector<std::int16_t> chunk(2 * (97 + opening * 13 + write));
      for (auto& s : chunk) s = next++;
      expected.insert(expected.end(), chunk.begin(), chunk.end());
      ASSERT_EQ(std::fwrite(chunk.data(), 2, chunk.size(), f), chunk.size());
    }
    std::fclose(f);
  }
  ASSERT_TRUE(capture.Stop(&error)) << error;
  EXPECT_EQ(capture.frames(), expected.size() / 2);

  Wav wav;
  ASSERT_TRUE(ReadWav(wav_path, &wav, &error)) << error;
  EXPECT_EQ(wav.sample_rate, 48000);
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.bits, 16);
  EXPECT_TRUE(wav.samples == expected) << "samples lost, repeated or reordered";
}

TEST(AudioCaptureTest, RefusesAnExistingPathAndAnUnwritableWav) {
  const std::string dir = FreshDirectory("audio-errors");
  std::string error;
  {
    std::FILE* f = std::fopen((dir + "/taken").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    quorix::play::AudioCapture capture;
    EXPECT_FALSE(capture.Start(dir + "/taken", dir + "/a.wav", &error));
    EXPECT_NE(error.find("cannot make"), std::string::npos) << error;
  }
  {
    quorix::play::AudioCapture capture;
    EXPECT_FALSE(capture.Start(dir + "/b.fifo", dir + "/no-such-dir/b.wav", &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace quorix::e2e
