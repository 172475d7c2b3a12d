#include "audio_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quorix::play {

namespace {
constexpr std::size_t kFrameBytes = AudioCapture::kChannels * 2;
constexpr int kPollMs = 50;  // how soon the reader notices Stop when nothing arrives
}  // namespace

AudioCapture::~AudioCapture() {
  stop_.store(true, std::memory_order_relaxed);
  if (reader_.joinable()) reader_.join();
  if (read_fd_ >= 0) close(read_fd_);
  if (hold_fd_ >= 0) close(hold_fd_);
  if (!fifo_path_.empty()) unlink(fifo_path_.c_str());
}

bool AudioCapture::Start(const std::string& fifo_path, const std::string& wav_path,
                         std::string* error) {
  if (mkfifo(fifo_path.c_str(), 0600) != 0) {
    *error = "cannot make " + fifo_path + ": " + std::strerror(errno);
    return false;
  }
  fifo_path_ = fifo_path;
  // Non-blocking open of the reading end succeeds without a writer; then our own writer end.
  read_fd_ = open(fifo_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (read_fd_ >= 0) hold_fd_ = open(fifo_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (read_fd_ < 0 || hold_fd_ < 0) {
    *error = "cannot open " + fifo_path + ": " + std::strerror(errno);
    return false;
  }
  if (!wav_.Open(wav_path, kSampleRate, kChannels, error)) return false;
  reader_ = std::thread([this] { Read(); });
  return true;
}

void AudioCapture::Read() {
  std::vector<std::uint8_t> buffer(64 * 1024);
  std::size_t pending = 0;  // bytes of an incomplete sample frame at the front of buffer
  for (;;) {
    pollfd p{read_fd_, POLLIN, 0};
    const int ready = poll(&p, 1, kPollMs);
    if (ready < 0 && errno != EINTR) break;
    ssize_t n = 0;
    if (ready > 0) n = read(read_fd_, buffer.data() + pending, buffer.size() - pending);
    if (n > 0) {
      const std::size_t have = pending + static_cast<std::size_t>(n);
      const std::size_t whole = have - have % kFrameBytes;
      if (!wav_.Append(buffer.data(), whole)) write_failed_.store(true, std::memory_order_relaxed);
      frames_.fetch_add(whole / kFrameBytes, std::memory_order_relaxed);
      pending = have - whole;
      std::memmove(buffer.data(), buffer.data() + whole, pending);
      continue;
    }
    // Nothing more right now: leave only once asked to, so a final burst is not lost.
    if (stop_.load(std::memory_order_relaxed)) break;
  }
}

bool AudioCapture::Stop(std::string* error) {
  stop_.store(true, std::memory_order_relaxed);
  if (reader_.joinable()) reader_.join();
  const bool finished = wav_.Finish();
  if (write_failed_.load(std::memory_order_relaxed) || !finished) {
    *error = "the WAV file could not be written completely";
    return false;
  }
  return true;
}

}  // namespace quorix::play
