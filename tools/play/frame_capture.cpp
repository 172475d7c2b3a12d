#include "frame_capture.h"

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
// 16384 x 16384 at 4 bytes and the headers: a larger file is not one of SDL's frames.
constexpr std::size_t kMaxBmpBytes = 16384ull * 16384ull * 4ull + 4096;
}  // namespace

std::vector<FrameCapture::FrameFile> FrameCapture::ListFrames() const {
  std::vector<FrameFile> frames;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory_, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kPrefix, 0) != 0 || name.size() < 14 || name.substr(name.size() - 4) != ".bmp")
      continue;
    const std::size_t dash = name.rfind('-');
    if (dash == std::string::npos) continue;
    const std::string digits = name.substr(dash + 1, name.size() - 4 - dash - 1);
    if (digits.empty() || digits.size() > 12 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    frames.push_back({std::strtoull(digits.c_str(), nullptr, 10), entry.path().string()});
  }
  std::sort(frames.begin(), frames.end(),
            [](const FrameFile& a, const FrameFile& b) { return a.number < b.number; });
  return frames;
}

bool FrameCapture::LoadPicture(const std::string& path, int* width, int* height,
                               std::vector<std::uint8_t>* rgb) {
  // Read without SDL: the library's presentation thread is inside SDL at the same time, and SDL's
  // own locks (its surface format cache) are invisible to the race detectors we run under.
  std::vector<std::uint8_t> file;
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && file.size() <= kMaxBmpBytes) {
      file.insert(file.end(), chunk, chunk + n);
    }
    std::fclose(f);
  }
  if (!DecodeBmp(file, width, height, rgb)) return false;
  for (std::size_t i = 3; i < rgb->size(); i += 3) {
    if (std::memcmp(rgb->data() + i, rgb->data(), 3) != 0) return true;
  }
  return false;  // one colour everywhere: a clear, not a picture
}

bool DecodeBmp(const std::vector<std::uint8_t>& file, int* width, int* height,
               std::vector<std::uint8_t>* rgb) {
  auto le16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(file[at] | (file[at + 1] << 8));
  };
  auto le32 = [&](std::size_t at) { return le16(at) | (le16(at + 2) << 16); };
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return false;
  const std::uint32_t pixels_at = le32(10);
  const std::uint32_t header_size = le32(14);
  const auto w = static_cast<std::int32_t>(le32(18));
  const auto h_signed = static_cast<std::int32_t>(le32(22));
  const std::uint32_t bits = le16(28), compression = le32(30);
  // SDL saves 24-bit BI_RGB, or 32-bit (BI_RGB or BI_BITFIELDS) for surfaces with alpha.
  if (header_size < 40 || w < 1 || w > 16384 || h_signed == 0 || h_signed < -16384 ||
      h_signed > 16384)
    return false;
  if (!((bits == 24 && compression == 0) || (bits == 32 && (compression == 0 || compression == 3))))
    return false;
  std::uint32_t shifts[3] = {16, 8, 0};  // red, green, blue in a little-endian pixel (BGR order)
  if (bits == 32 && compression == 3) {
    if (file.size() < 14 + 40 + 12) return false;
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t mask = le32(54 + 4 * c);
      std::uint32_t shift = 0;
      while (shift < 32 && ((mask >> shift) & 1u) == 0) ++shift;
      if (shift >= 32 || ((mask >> shift) & 0xFFu) != 0xFFu) return false;
      shifts[c] = shift;
    }
  }
  const int h = h_signed < 0 ? -h_signed : h_signed;
  const bool bottom_up = h_signed > 0;
  const std::size_t bytes_per_pixel = bits / 8;
  const std::size_t stride =
      (static_cast<std::size_t>(w) * bytes_per_pixel + 3) & ~static_cast<std::size_t>(3);
  if (pixels_at > file.size() || (file.size() - pixels_at) / stride < static_cast<std::size_t>(h))
    return false;
  rgb->resize(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row =
        file.data() + pixels_at + stride * static_cast<std::size_t>(bottom_up ? h - 1 - y : y);
    std::uint8_t* out = rgb->data() + static_cast<std::size_t>(y) * w * 3;
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * bytes_per_pixel;
      std::uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
      if (bytes_per_pixel == 4) v |= static_cast<std::uint32_t>(p[3]) << 24;
      out[3 * x] = static_cast<std::uint8_t>(v >> shifts[0]);
      out[3 * x + 1] = static_cast<std::uint8_t>(v >> shifts[1]);
      out[3 * x + 2] = static_cast<std::uint8_t>(v >> shifts[2]);
    }
  }
  *width = w;
  *height = h;
  return true;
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
  for (auto it = frames.rbegin(); it != frames.rend() && !found; ++it)
    found = LoadPicture(it->path, &w, &h, &rgb);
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
