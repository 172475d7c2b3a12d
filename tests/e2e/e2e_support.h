// Shared pieces of the end-to-end tests: running programs with a time limit, the reference
// service on the player's build-time port, the demo media with ffmpeg's own decode of it, and
// readers for what quorix-play writes (PNG through ffmpeg, WAV directly).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "picture_compare.h"
#include "service_process.h"

namespace quorix::e2e {

using test::FrameMatch;
using test::NearestFrame;
using test::Psnr;

struct ProcessResult {
  int exit_code = -1;  // -1: killed (time limit) or did not start
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is the program path), collecting stdout and stderr; kills it after
// `limit_seconds` (the tests' bounds are generous: they guard against hangs, not slowness).
ProcessResult RunProgram(const std::vector<std::string>& argv, double limit_seconds);

// quorix-service on the port the library was built to reach, with the demo config or the config
// file `config` (media files relative to the demo media's folder). Waits while the port is held
// by someone else (another test run on the machine), up to a generous bound.
class Service {
 public:
  explicit Service(const std::string& config = {});
  ~Service();  // Stop()
  // SIGTERM, then waits for the exit; the log then holds everything the service wrote.
  void Stop();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  bool running() const { return process_ != nullptr && process_->running(); }
  // Everything the service wrote to stderr so far.
  std::string Log();

 private:
  std::unique_ptr<test::ServiceProcess> process_;
  std::string log_;  // of the attempts that did not get the port
};

// The demo media made once per build tree by tools/play/make-demo-media.sh.
struct DemoMedia {
  std::string dir;
  int width = 0, height = 0;
  int fps = 25;
  double seconds = 0;             // clip length; live loops it, the recording is three times it
  std::vector<std::uint8_t> rgb;  // every frame as ffmpeg decodes it, RGB24, frame after frame
  std::vector<std::int16_t> pcm;  // the sound as ffmpeg decodes it, 48 kHz stereo interleaved
  std::size_t frame_bytes() const { return static_cast<std::size_t>(width) * height * 3; }
  std::size_t frame_count() const { return frame_bytes() ? rgb.size() / frame_bytes() : 0; }
};
// Null when ffmpeg is missing or failed (the tests then fail with the reason).
const DemoMedia* Media(std::string* error);

// An image file read through ffmpeg as RGB24, so our PNG encoder is checked by another reader.
bool ReadImage(const std::string& path, int* width, int* height, std::vector<std::uint8_t>* rgb);

struct Wav {
  int sample_rate = 0, channels = 0, bits = 0;
  std::vector<std::int16_t> samples;  // interleaved
};
bool ReadWav(const std::string& path, Wav* wav, std::string* error);

std::string TempPath(const std::string& name);

// The lines of a program's output, without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace quorix::e2e
