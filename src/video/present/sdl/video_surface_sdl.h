// The surface on Linux: an SDL2 renderer on the window the application handed over, with one
// streaming YUV texture (IYUV for I420 pictures, NV12 for NV12) copied into the same letterbox
// rectangle, turned and flipped as the same vertex table turns the Direct3D quad, over the
// background colour. SDL converts YUV with limited-range BT.601 (the NV12 shader's matrix).
//
// The native window handle on Linux is either an SDL_Window* created by the application in this
// process, or an X11 window id (XIDs fit in 32 bits; SDL then wraps the foreign window with
// SDL_CreateWindowFrom, which needs SDL's x11 video driver). A pointer is only ever compared
// against the windows SDL knows, never dereferenced, so an X11 id can never be taken for a
// pointer. The window must not have a renderer of its own: SDL allows one per window.
//
// The size of the window is followed: each upload and draw compares the window's current size with
// the one the letterbox was computed for (SDL's size of an SDL window; the X11 window's own
// geometry for a wrapped id, since nobody pumps the wrapper's events), recomputes the letterbox and
// redraws the bars when it changed; a wrapped X11 window gets a new wrapper and renderer for the
// new size.
//
// Threads: as VideoSurface, except that every SDL call is made on the process's presenter thread
// (SdlPresenter): each operation hands its work there and waits for it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "video/present/sdl/sdl_presenter.h"
#include "video/present/video_surface.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace quorix::video {

class VideoSurfaceSDL final : public VideoSurface {
 public:
  VideoSurfaceSDL();  // acquires the presenter
  ~VideoSurfaceSDL() override;

  // No Prepare: the window and its renderer are taken with the first picture. Making the
  // renderer when Play hands the window over raced with the application's own SDL event loop on
  // that window (SDL recreates an X11 window for its GL renderer and waits for the window's
  // events, which the application's thread takes), which hung or crashed the presenter.
  bool Init() override;
  void Release() override;
  // Gives back the texture only: the window and its renderer stay for the next picture.
  void ReleasePicture() override;
  bool Clear() override;
  void UploadI420(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                  std::int32_t y_pitch, std::int32_t chroma_pitch) override;
  void UploadNV12(const std::uint8_t* y, const std::uint8_t* uv) override;
  bool Draw() override;
  void ReleaseThreadResources() override;

  // Pictures drawn by every SDL surface of the process so far (benchmarks, diagnostics).
  static std::uint64_t DrawnPictures();

 private:
  // Runs `task` on the presenter thread (on the calling thread when no presenter could start).
  template <typename Task>
  void OnPresenter(Task&& task);

  // Presenter thread only, from here on.
  // Video started, the window taken and its renderer made (each kept when already there, unless
  // the application handed over another window since); false when one of them failed.
  bool OpenRenderer();
  bool InitHere();
  void ReleaseHere();
  bool DrawHere();
  bool OpenWindow();
  // Fills the render target with the background colour, not yet shown. false without a renderer
  // or when SDL refuses.
  bool FillWithBackground();
  // Reads the window's present size; when it differs from the one the letterbox was made for,
  // takes it (a wrapper of an X11 window is made again) and recomputes the letterbox. false when
  // the surface could not follow and must be initialised again.
  bool FollowWindowSize();
  // (Re)creates the texture at the picture's size halved `halvings` times.
  bool MakeTexture(int halvings);
  // Presentation thread: how often the picture is halved before upload (plane_halving.h).
  int WantedHalvings() const;

  SdlPresenter::Reference presenter_;
  bool video_started_ = false;        // this surface holds a reference on SDL's video subsystem
  SDL_Window* sdl_window_ = nullptr;  // the application's window, or our wrapper of an X11 id
  void* opened_handle_ = nullptr;     // the handle sdl_window_ was taken from
  bool owns_sdl_window_ = false;      // true for the wrapper, which Release destroys
  SDL_Renderer* renderer_ = nullptr;
  SdlPresenter::RendererFence fence_;  // around renderer_'s own event watch
  SDL_Texture* texture_ = nullptr;     // null for pixel formats the surface cannot show
  bool has_picture_ = false;           // a picture was uploaded since Init
  int texture_halvings_ = 0;           // the texture is the picture halved this often

  // Presentation thread (read by the presenter inside the upload it waits for): halved planes,
  // two sets used in turn when a picture is halved more than once.
  struct HalvedPlanes {
    std::vector<std::uint8_t> y, u, v;  // NV12: u holds the interleaved chroma
  };
  HalvedPlanes halved_[2];
};

}  // namespace quorix::video
