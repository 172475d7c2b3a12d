// The picture the player drew, for --snapshot, without reading a window that another thread is
// drawing into. SDL renderers are not thread-safe and the library draws from its presentation
// thread, so the pixels are taken where SDL itself hands them over: headless, with the dummy
// video driver and the software renderer, every present ends in the driver's framebuffer update,
// which (with SDL_VIDEO_DUMMY_SAVE_FRAMES set) saves the finished frame as a BMP file in the
// current directory, on the drawing thread, after the frame is complete. The player runs in a
// scratch directory of ours; this class keeps that directory bounded and picks the last frame
// that shows a picture.
//
// A frame file n is complete once file n + 1 exists (one thread at a time presents, so frames are
// saved in order) or once the player has been destroyed. Stopping a session clears the window to
// the background colour and presents it, so the last frame is not necessarily a picture: a frame
// whose pixels are all one colour counts as a clear.
//
// Threads: the owner's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorix::play {

// Decodes the BMP forms SDL_SaveBMP writes (24-bit, or 32-bit with or without bit fields) into
// tightly packed RGB, top row first. false for anything else or a file cut short.
bool DecodeBmp(const std::vector<std::uint8_t>& file, int* width, int* height,
               std::vector<std::uint8_t>* rgb);

class FrameCapture {
 public:
  // `directory` is where SDL saves frames (the process's current directory while playing).
  explicit FrameCapture(std::string directory) : directory_(std::move(directory)) {}

  // While the player runs: keeps the newest complete picture frame, deletes every other complete
  // frame. While pictures are drawn it loads one frame per call: cheap a few times a second.
  void Poll();
  // After the player is destroyed: writes the last picture as an RGB PNG. false with `error` set
  // when no picture was ever drawn or the PNG cannot be written.
  bool Save(const std::string& png_path, std::string* error);

  // Frames presented so far (pictures and clears), as numbered by SDL.
  std::uint64_t frames_seen() const { return newest_seen_; }

 private:
  struct FrameFile {
    std::uint64_t number;
    std::string path;
  };
  std::vector<FrameFile> ListFrames() const;
  // Loads a frame as tightly packed RGB; false when it cannot be read or is a uniform clear.
  static bool LoadPicture(const std::string& path, int* width, int* height,
                          std::vector<std::uint8_t>* rgb);

  std::string directory_;
  std::string kept_path_;  // the newest complete picture frame, moved aside
  std::uint64_t newest_seen_ = 0;
};

}  // namespace quorix::play
