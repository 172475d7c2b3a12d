// The surface on Linux: an SDL2 renderer on the window the application handed over, with one
// streaming YUV texture (IYUV for I420 pictures, NV12 for NV12) copied into the same letterbox
// rectangle, turned and flipped as the same vertex table turns the Direct3D quad, over the
// background colour. SDL converts YUV with limited-range BT.601 (the NV12 shader's matrix).
//
// The native window handle on Linux is either an SDL_Window* created by the application in this
// process, or an X11 window id (XIDs fit in 32 bits; SDL then wraps the foreign window with
// SDL_CreateWindowFrom, which needs SDL's x11 video driver). A pointer is only ever compared
// against the windows SDL knows, never dereferenced, so an X11 id can never be taken for a
// pointer.
//
// On X11 the surface never draws on the application's window itself: it makes a child window
// filling it (x11_child_window.h) and draws there, so no SDL call of the library re-creates the
// application's window or waits for its events, and the application's resizes and event pumping
// never reach the renderer. Under other drivers (SDL's dummy driver, Wayland) the application's
// window is drawn on directly; it must then have no renderer of its own (SDL allows one).
//
// The size of the window is followed: each upload and draw asks the X server for the
// application's window's size (SDL learns sizes only from pumped events, and the library never
// pumps), resizes the child when it differs, and recomputes the letterbox and redraws the bars
// when the renderer's output size changed.
//
// Threads: as VideoSurface, except that every SDL call is made on the process's presenter thread
// (SdlPresenter): each operation hands its work there and waits for it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "video/present/sdl/sdl_presenter.h"
#include "video/present/sdl/x11_child_window.h"
#include "video/present/video_surface.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace quorix::video {

class VideoSurfaceSDL final : public VideoSurface {
 public:
  VideoSurfaceSDL();  // acquires the presenter
  ~VideoSurfaceSDL() override;

  // Takes the window, makes the child and the renderer and shows the background, before the
  // first picture arrives; Init then makes only the texture.
  bool Prepare() override;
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
  // Resizes the child to its parent's present size (nothing without a child).
  void FollowParentSize();
  // Fills the render target with the background colour, not yet shown. false without a renderer
  // or when SDL refuses.
  bool FillWithBackground();
  // Fills and shows the background, under the drawing lock. false as FillWithBackground.
  bool ShowBackground();
  // Follows the parent's size (FollowParentSize); when the renderer's output size differs from
  // the one the letterbox was made for, takes it and recomputes the letterbox. false without a
  // renderer or when SDL refuses.
  bool FollowWindowSize();
  // (Re)creates the texture at the picture's size halved `halvings` times.
  bool MakeTexture(int halvings);
  // Presentation thread: how often the picture is halved before upload (plane_halving.h).
  int WantedHalvings() const;

  SdlPresenter::Reference presenter_;
  bool video_started_ = false;           // this surface holds a reference on SDL's video subsystem
  SDL_Window* sdl_window_ = nullptr;     // drawn on: our child's wrapper, or parent_window_
  SDL_Window* parent_window_ = nullptr;  // the application's window, or our wrapper of an X11 id
  bool owns_parent_window_ = false;      // true for the wrapper, which Release destroys
  X11WindowRef x11_parent_;              // parent_window_'s X11 window; empty off X11
  X11WindowRef x11_child_;               // ours, inside x11_parent_; empty off X11
  void* opened_handle_ = nullptr;        // the handle the windows were taken from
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
