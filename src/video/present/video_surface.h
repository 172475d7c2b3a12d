// The drawing target of the video pipeline: a window on which decoded YUV pictures are shown
// letterboxed, oriented as the session description announced, over a background colour.
//
// Threads: every operation and every field below except the background colour and the window
// handle belongs to the presentation thread of VideoRender (or to the thread that stops or
// destroys the pipeline after that thread has been joined). The background colour and the window
// handle may be written by the application's thread at any time; they are read when the surface
// clears (every draw) and when it initialises.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "video/decode/decoder_types.h"
#include "video/present/surface_geometry.h"

namespace quorix::video {

class VideoSurface {
 public:
  // The platform's surface: VideoSurfaceD3D on Windows, VideoSurfaceSDL elsewhere.
  static std::unique_ptr<VideoSurface> CreateForPlatform();

  VideoSurface() = default;
  VideoSurface(const VideoSurface&) = delete;
  VideoSurface& operator=(const VideoSurface&) = delete;
  virtual ~VideoSurface() = default;

  // Creates the graphics objects for the window, the pixel format and the picture size held in
  // the fields below, reading the window's size once. On failure it keeps what it created for the
  // next Release and returns false; nothing is drawn until a later Init succeeds.
  virtual bool Init() = 0;
  // Gives back every graphics object; safe on a partly initialised or empty surface.
  virtual void Release() = 0;
  // Makes what depends on the window alone (the device and its swap chain, for one) and shows
  // the background colour, so that the first picture needs only what depends on it. Called by
  // the presentation thread as its first action, before any picture has arrived; a later Init
  // reuses what this made. true when the surface is ready for Init (also when there is nothing
  // to prepare, the default).
  virtual bool Prepare() { return true; }
  // Gives back what depends on the picture (its format, size, orientation) before an Init for
  // another picture; what Prepare made may stay. By default everything goes (Release).
  virtual void ReleasePicture() { Release(); }
  // Fills the window with the background colour and shows it. true only when showing succeeded.
  virtual bool Clear() = 0;
  // Copy one picture into the surface's textures. Planes are borrowed for the call only. I420:
  // luma picture_height rows of picture_width bytes, `y_pitch` bytes apart; each chroma plane
  // picture_height / 2 rows of picture_width / 2 bytes, `chroma_pitch` apart. NV12: luma as I420
  // with a pitch of picture_width, the interleaved chroma picture_height / 2 rows of
  // picture_width bytes, picture_width apart. Null planes or an uninitialised surface: nothing.
  virtual void UploadI420(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                          std::int32_t y_pitch, std::int32_t chroma_pitch) = 0;
  virtual void UploadNV12(const std::uint8_t* y, const std::uint8_t* uv) = 0;
  // Clears to the background colour, draws the last uploaded picture into the viewport and shows
  // the result. false means the surface must be released and initialised again.
  virtual bool Draw() = 0;
  // Called by the presentation thread as its very last action: frees what the graphics library
  // keeps per thread (SDL's per-thread error text, for one). Nothing by default.
  virtual void ReleaseThreadResources() {}

  // Recomputes the letterbox rectangle from the picture and window sizes and the orientation into
  // `viewport`; hands back its width and height (pixels) through the outputs that are not null.
  void ComputeViewport(std::int32_t* display_width, std::int32_t* display_height);

  // The native window to draw into (Windows: an HWND; Linux: see VideoSurfaceSDL). Borrowed: the
  // application keeps it alive while the surface is initialised.
  void set_window(void* window) { window_.store(window, std::memory_order_release); }
  void* window() const { return window_.load(std::memory_order_acquire); }

  // 0xAARRGGBB; opaque black until the application sets another.
  void set_background_colour(std::uint32_t argb) {
    background_colour_.store(argb, std::memory_order_relaxed);
  }
  std::uint32_t background_colour() const {
    return background_colour_.load(std::memory_order_relaxed);
  }

  // Presentation-thread fields, copied in by VideoRender before Init.
  ViewportRect viewport;            // window pixels
  std::int32_t picture_width = 0;   // pixels
  std::int32_t picture_height = 0;  // pixels
  std::int32_t window_width = 0;    // client size read by Init, pixels
  std::int32_t window_height = 0;
  Orientation orientation;
  bool initialised = false;
  PixelFormat pixel_format = PixelFormat::NV12;

 private:
  std::atomic<void*> window_{nullptr};
  std::atomic<std::uint32_t> background_colour_{0xFF000000u};
};

}  // namespace quorix::video
