#include "frame_capture.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "png_writer.h"

namespace quorix::play {

namespace {
// SDL's dummy driver names saved frames "SDL_window<window id>-<8-digit frame number>.bmp".
constexpr char kPrefix[] = "SDL_window";
constexpr char kKeptName[] = "quorix-play-last-picture.bmp";
}  // namespace

std::vector<FrameCapture::FrameFile> FrameCapture::ListFrames() const {
  std::vector<FrameFile> frames;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory_, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kPrefix, 0) != 0 || name.size() < 14 || name.substr(name.size() - 4) != ".bmp") continue;
    const std::size_t dash = name.rfind('-');
    if (dash == std::string::npos) continue;
    const std::string digits = name.substr(dash + 1, name.size() - 4 - dash - 1);
    if (digits.empty() || digits.size() > 12 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    frames.push_back({std::strtoull(digits.c_str(), nullptr, 10), entry.path().string()});
  }
  std::sort(frames.begin(), frames.end(), [](const FrameFile& a, const FrameFile& b) { return a.number < b.number; });
  return frames;
}

bool FrameCapture::LoadPicture(const std::string& path, int* width, int* height,
                               std::vector<std::uint8_t>* rgb) {
  SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
  if (loaded == nullptr) return false;
  SDL_Surface* converted = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB24, 0);
  SDL_FreeSurface(loaded);
  if (converted == nullptr) return false;
  const int w = converted->w, h = converted->h;
  rgb->resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  const auto* pixels = static_cast<const std::uint8_t*>(converted->pixels);
  for (int y = 0; y < h; ++y) {
    std::memcpy(rgb->data() + static_cast<std::size_t>(y) * w * 3, pixels + static_cast<std::size_t>(y) * converted->pitch,
                static_cast<std::size_t>(w) * 3);
  }
  SDL_FreeSurface(converted);
  *width = w;
  *height = h;
  if (rgb->size() < 3) return false;
  for (std::size_t i = 3; i < rgb->size(); i += 3) {
    if (std::memcmp(rgb->data() + i, rgb->data(), 3) != 0) return true;
  }
  return false;  // one colour everywhere: a clear, not a picture
}

void FrameCapture::Poll() {
  std::vector<FrameFile> frames = ListFrames();
  if (frames.empty()) return;
  newest_seen_ = std::max(newest_seen_, frames.back().number);
  if (frames.size() < 2) return;
  frames.pop_back();  // possibly still being written
  // The newest complete picture replaces the kept one; clears after it (a stop, a re-buffering)
  // are passed over, so a run of clears between two polls cannot hide the last picture.
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgb;
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    if (!LoadPicture(it->path, &w, &h, &rgb)) continue;
    const std::string kept = (std::filesystem::path(directory_) / kKeptName).string();
    if (std::rename(it->path.c_str(), kept.c_str()) == 0) kept_path_ = kept;
    break;
  }
  for (const FrameFile& f : frames) std::remove(f.path.c_str());
}

bool FrameCapture::Save(const std::string& png_path, std::string* error) {
  std::vector<FrameFile> frames = ListFrames();
  if (!frames.empty()) newest_seen_ = std::max(newest_seen_, frames.back().number);
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgb;
  bool found = false;
  // Every frame is complete now: the newest picture among them, else the one kept earlier.
  for (auto it = frames.rbegin(); it != frames.rend() && !found; ++it) found = LoadPicture(it->path, &w, &h, &rgb);
  if (!found && !kept_path_.empty()) found = LoadPicture(kept_path_, &w, &h, &rgb);
  for (const FrameFile& f : frames) std::remove(f.path.c_str());
  if (!kept_path_.empty()) std::remove(kept_path_.c_str());
  kept_path_.clear();
  if (!found) {
    *error = newest_seen_ == 0 ? "no frame was presented, so there is no snapshot"
                               : "only the background was drawn (no picture was decoded)";
    return false;
  }
  return WritePng(png_path, w, h, rgb, error);
}

}  // namespace quorix::play
