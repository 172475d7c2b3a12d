/*
 * Runs child programs with captured output and a time limit, and builds the tests' other helpers
 * on that. The demo media come from a shell script run this way; ffmpeg then decodes them into raw
 * files, which are loaded once per process as the reference frames and samples. The service
 * fixture needs those media first, then retries its start until it gets a port. Pictures are
 * turned into RGB24 by ffmpeg, while WAV files are parsed directly. Intermediate files go into a
 * folder named after the process id.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

// Children get this process's own environment, so a variable a test sets with setenv reaches the
// programs it runs.
extern char** environ;

namespace quorix::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers refer into `args`, which must outlive the result and stay unmodified. The closing
// null is what ends the list for posix_spawn.
std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// A file that cannot be opened gives an empty vector, which the callers' size checks turn into a
// failure.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Ffmpeg(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {QUORIX_E2E_FFMPEG, "-hide_banner", "-loglevel",
                                   "error",           "-nostdin",     "-y"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProgram(argv, 300).exit_code == 0;
}

}  // namespace

// The process id in the folder name keeps test processes running side by side from overwriting
// each other's files.
std::string TempPath(const std::string& name) {
  const std::filesystem::path dir =
      std::filesystem::path(QUORIX_E2E_WORK_DIR) / ("run-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// Empty lines in the middle are kept, but a final newline adds none: "a\n\nb\n" gives "a", "",
// "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

ProcessResult RunProgram(const std::vector<std::string>& command, double limit_seconds) {
  ProcessResult result;
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipe's own descriptors out of the program; the copies that dup2 makes
  // as 1 and 2 lack the flag and stay open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> args = command;
  std::vector<char*> argv = Argv(args);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write ends, or the reads below would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = "cannot start " + command[0];
    return result;
  }
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(static_cast<long long>(limit_seconds * 1000));
  bool killed = false;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_pipes = 2;
  while (open_pipes > 0) {
    if (!killed && Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      killed = true;
    }
    // The 100 ms timeout brings the loop back to the deadline check even when the program prints
    // nothing.
    if (poll(fds, 2, 100) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up is still read, because output may be left in the pipe; only a read without data
      // closes it.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by any signal gives -1 as well, not only the kill at the deadline.
  result.exit_code = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Service::Service(const std::string& config) {
  const DemoMedia* media = Media(nullptr);
  // Without media no process is made, so running() stays false.
  if (media == nullptr) return;
  // The port may be held by another run of these tests on the same machine: try again while it
  // is, up to a bound far above any single test's length.
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(180);
  while (Clock::now() < give_up) {
    auto process = std::make_unique<test::ServiceProcess>(
        QUORIX_E2E_SERVICE,
        std::vector<std::string>{"--port", std::to_string(QUORIX_E2E_PORT), "--config",
                                 config.empty() ? media->dir + "/demo.json" : config, "--media-dir",
                                 media->dir});
    if (process->port() > 0) {
      process_ = std::move(process);
      return;
    }
    // An exit means the port was taken.
    log_ = process->log();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

Service::~Service() { Stop(); }

void Service::Stop() {
  // Makes a second call harmless, such as the destructor's after an explicit Stop(). The process
  // object is kept, so Log() still works afterwards.
  if (!running()) return;
  // SIGTERM lets it end its sessions cleanly; one that has not ended by then is killed.
  process_->SignalAndWait(SIGTERM, std::chrono::seconds(10));
  if (process_->running()) process_->SignalAndWait(SIGKILL, std::chrono::seconds(10));
}

std::string Service::Log() { return process_ != nullptr ? process_->log() : log_; }

const DemoMedia* Media(std::string* error) {
  static std::mutex lock;
  static std::unique_ptr<DemoMedia> media;
  static std::string failure;
  std::lock_guard<std::mutex> guard(lock);
  // The first caller does the work under the lock and later ones reuse its outcome. A failure is
  // remembered too and is not tried again.
  if (!media && failure.empty()) {
    auto m = std::make_unique<DemoMedia>();
    m->dir = QUORIX_E2E_MEDIA_DIR;
    m->width = 320;
    m->height = 180;
    m->seconds = 10;
    // The size and length given to the script must match the fields set above, since frame_bytes()
    // cuts the decoded data by them.
    const ProcessResult made =
        RunProgram({"/bin/sh", QUORIX_E2E_MEDIA_SCRIPT, m->dir, "320", "180", "10"}, 600);
    const std::string rgb = TempPath("reference.rgb"), pcm = TempPath("reference.pcm");
    if (made.exit_code != 0) {
      failure = "making the demo media failed: " + made.err;
    } else if (!Ffmpeg({"-threads", "1", "-i", m->dir + "/demo.h264", "-fps_mode", "passthrough",
                        "-f", "rawvideo", "-pix_fmt", "rgb24", rgb}) ||
               !Ffmpeg(
                   {"-i", m->dir + "/demo.opus", "-f", "s16le", "-ac", "2", "-ar", "48000", pcm})) {
      failure = "ffmpeg could not decode the demo media";
    } else {
      m->rgb = ReadBytes(rgb);
      const std::vector<std::uint8_t> bytes = ReadBytes(pcm);
      m->pcm.resize(bytes.size() / 2);
      // Copying the bytes straight into 16-bit samples relies on a little-endian host, as ffmpeg
      // was asked for s16le.
      std::memcpy(m->pcm.data(), bytes.data(), m->pcm.size() * 2);
      // 10 s at 25 fps is nominally 250 frames, so 200 leaves some slack; the sound must reach 9 s
      // of 48 kHz stereo, 864000 samples.
      if (m->frame_count() < 200 || m->pcm.size() < 48000 * 2 * 9)
        failure = "the demo media are too short";
      else
        media = std::move(m);
    }
    std::remove(rgb.c_str());
    std::remove(pcm.c_str());
  }
  if (!media && error != nullptr) *error = failure;
  return media.get();
}

bool ReadImage(const std::string& path, int* width, int* height, std::vector<std::uint8_t>* rgb) {
  // The size from ffmpeg's own probe line is awkward; the PNG header is simple enough to read.
  const std::vector<std::uint8_t> png = ReadBytes(path);
  // A PNG has an 8-byte signature and a 4-byte chunk length before "IHDR" at 12. Width and height
  // follow at 16 and 20, so 24 bytes are enough.
  if (png.size() < 24 || std::memcmp(png.data() + 12, "IHDR", 4) != 0) return false;
  auto be32 = [&](std::size_t at) {
    return (static_cast<int>(png[at]) << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) |
           png[at + 3];
  };
  *width = be32(16);
  *height = be32(20);
  const std::string raw = TempPath("image.rgb");
  if (!Ffmpeg({"-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", raw})) return false;
  *rgb = ReadBytes(raw);
  std::remove(raw.c_str());
  // Ties the header's size to ffmpeg's decode: 320x180 must give exactly 172800 bytes.
  return rgb->size() == static_cast<std::size_t>(*width) * *height * 3;
}

bool ReadWav(const std::string& path, Wav* wav, std::string* error) {
  const std::vector<std::uint8_t> b = ReadBytes(path);
  auto le16 = [&](std::size_t at) { return static_cast<int>(b[at] | (b[at + 1] << 8)); };
  auto le32 = [&](std::size_t at) {
    // The top byte is widened to unsigned before the shift, so a value of 128 or more does not run
    // into an int's sign bit.
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
  };
  // Accepts only the plain 44-byte header with "data" at 36; a file with extra chunks before the
  // samples is refused.
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(b.data() + 8, "WAVEfmt ", 8) != 0 || std::memcmp(b.data() + 36, "data", 4) != 0) {
    *error = "not a canonical PCM WAV";
    return false;
  }
  if (le16(20) != 1) {
    *error = "not PCM";
    return false;
  }
  wav->channels = le16(22);
  wav->sample_rate = static_cast<int>(le32(24));
  wav->bits = le16(34);
  const std::uint32_t data = le32(40);
  // The RIFF size leaves out its own first 8 bytes. For 192000 bytes of samples it must be 192036,
  // and the file 192044 bytes long.
  if (le32(4) != 36 + data || data != b.size() - 44) {
    *error = "the RIFF sizes do not match the file";
    return false;
  }
  wav->samples.resize(data / 2);
  std::memcpy(wav->samples.data(), b.data() + 44, wav->samples.size() * 2);
  return true;
}

}  // namespace quorix::e2e
