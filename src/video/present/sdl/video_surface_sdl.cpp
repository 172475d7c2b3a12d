#include "video/present/sdl/video_surface_sdl.h"

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <string>

#include "platform/sdl_subsystems.h"
#include "video/present/sdl/plane_halving.h"
#include "video/present/sdl/sdl_presenter.h"
#include "video/present/sdl/x11_child_window.h"
#include "video/present/surface_geometry.h"

namespace quorix::video {

namespace {

// SDL numbers its windows from 1 upwards and never reuses a number; scanning this many finds
// every window an application realistically creates without ever dereferencing the handle.
constexpr Uint32 kHighestWindowIdScanned = 1u << 16;

SDL_Window* FindKnownWindow(void* handle) {
  for (Uint32 id = 1; id <= kHighestWindowIdScanned; ++id) {
    SDL_Window* candidate = SDL_GetWindowFromID(id);
    if (candidate == handle) return candidate;
  }
  return nullptr;
}

std::atomic<std::uint64_t> g_drawn_pictures{0};

}  // namespace

std::uint64_t VideoSurfaceSDL::DrawnPictures() {
  return g_drawn_pictures.load(std::memory_order_relaxed);
}

std::unique_ptr<VideoSurface> VideoSurface::CreateForPlatform() {
  return std::unique_ptr<VideoSurface>(new (std::nothrow) VideoSurfaceSDL());
}

VideoSurfaceSDL::VideoSurfaceSDL() : presenter_(SdlPresenter::Acquire()) {}

VideoSurfaceSDL::~VideoSurfaceSDL() { Release(); }

template <typename Task>
void VideoSurfaceSDL::OnPresenter(Task&& task) {
  if (presenter_) {
    presenter_->Run(task);
  } else {
    task();
  }
}

bool VideoSurfaceSDL::Prepare() {
  bool result = false;
  OnPresenter([&] {
    if (!OpenRenderer()) return;
    FollowParentSize();
    result = ShowBackground();
  });
  return result;
}

bool VideoSurfaceSDL::Init() {
  bool result = false;
  OnPresenter([&] { result = InitHere(); });
  return result;
}

void VideoSurfaceSDL::Release() {
  OnPresenter([&] { ReleaseHere(); });
}

void VideoSurfaceSDL::ReleasePicture() {
  OnPresenter([&] {
    const auto hold = SdlPresenter::HoldWindowEvents();
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    texture_ = nullptr;
    texture_halvings_ = 0;
    has_picture_ = false;
    initialised = false;
  });
}

bool VideoSurfaceSDL::OpenWindow() {
  void* handle = window();
  if (handle == nullptr) return false;
  opened_handle_ = handle;
  parent_window_ = FindKnownWindow(handle);
  if (parent_window_ == nullptr) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (value > 0xFFFFFFFFu) return false;  // neither an SDL window of ours nor an X11 id
    // Wrapped only to reach SDL's X connection and the window's visual; never drawn on.
    parent_window_ = SDL_CreateWindowFrom(handle);
    if (parent_window_ == nullptr) return false;
    owns_parent_window_ = true;
  }
  x11_parent_ = X11WindowOf(parent_window_);
  if (!x11_parent_) {
    // Not X11 (SDL's dummy driver, Wayland): the application's window itself is drawn on.
    sdl_window_ = parent_window_;
    return true;
  }
  x11_child_ = CreateX11ChildWindow(x11_parent_);
  if (!x11_child_) return false;
  // Wrapped marked for GL from the start, so that no GL renderer (SDL's default, and the one SDL
  // may make behind a software renderer's window surface) "re-creates" it: for a foreign window
  // that only shows it again, which without a window manager gives it the keyboard focus and,
  // inside a hidden window, ends in an X error. SDL's hints are not thread-safe: the hint is set
  // and restored under the lock of the subsystem starts, which read them, and its entry exists
  // from the first start on (StartSdlSubsystems), so nothing else ever sees SDL's hint list grow.
  void* const data = reinterpret_cast<void*>(static_cast<std::uintptr_t>(x11_child_.window));
  platform::WithSdlSubsystemsLocked([&] {
    const char* previous = SDL_GetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL);
    const std::string kept = previous != nullptr ? previous : "";
    const bool set = SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1") == SDL_TRUE;
    sdl_window_ = SDL_CreateWindowFrom(data);
    if (set) {
      SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL,
                  previous != nullptr ? kept.c_str() : nullptr);
    }
  });
  // No GL library here: then no GL renderer either.
  if (sdl_window_ == nullptr) sdl_window_ = SDL_CreateWindowFrom(data);
  return sdl_window_ != nullptr;
}

bool VideoSurfaceSDL::OpenRenderer() {
  // A window handed over since the renderer was made (a later Play with another window): the
  // old window's renderer must not be drawn with, nor stay on a window the application may reuse.
  if (sdl_window_ != nullptr && window() != opened_handle_) ReleaseHere();
  // What a failed attempt left half made (a wrapper, a child) goes before the next one.
  if (sdl_window_ == nullptr && (parent_window_ != nullptr || x11_child_)) ReleaseHere();
  if (!video_started_) {
    if (!platform::StartSdlSubsystems(SDL_INIT_VIDEO)) return false;
    video_started_ = true;
  }
  if (sdl_window_ == nullptr && !OpenWindow()) return false;
  if (renderer_ == nullptr) {
    fence_.Open();
    // SDL's software renderer sets and clears a hint while it is made; the players' sound
    // threads read the hints when they start SDL's audio.
    platform::WithSdlSubsystemsLocked(
        [this] { renderer_ = SDL_CreateRenderer(sdl_window_, -1, 0); });
    if (renderer_ == nullptr) {
      fence_.Remove();
      return false;
    }
    fence_.Arm();
  }
  return true;
}

void VideoSurfaceSDL::FollowParentSize() {
  if (!x11_child_) return;
  int width = 0, height = 0;
  if (!QueryX11WindowSize(x11_parent_, &width, &height) || width < 1 || height < 1) return;
  int child_width = 0, child_height = 0;
  SDL_GetWindowSize(sdl_window_, &child_width, &child_height);
  if (width == child_width && height == child_height) return;
  // Resizes the child and sends its size event here, on the presenter: the renderer's own
  // reaction (viewport, window surface) runs on the thread that draws with it.
  SDL_SetWindowSize(sdl_window_, width, height);
}

bool VideoSurfaceSDL::InitHere() {
  if (!OpenRenderer()) return false;
  FollowParentSize();
  const auto hold = SdlPresenter::HoldWindowEvents();
  int width = 0, height = 0;
  if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0) return false;
  window_width = width;
  window_height = height;
  ComputeViewport(nullptr, nullptr);

  // The same limited-range BT.601 conversion as the Direct3D NV12 shader.
  SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_BT601);
  if (!MakeTexture(0)) return false;
  initialised = true;
  return true;
}

void VideoSurfaceSDL::ReleaseHere() {
  if (texture_ != nullptr) {
    const auto hold = SdlPresenter::HoldWindowEvents();
    SDL_DestroyTexture(texture_);
  }
  texture_ = nullptr;
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  renderer_ = nullptr;
  fence_.Remove();
  // Wrappers of X11 windows are ours; destroying one leaves its X11 window alone.
  if (x11_child_ && sdl_window_ != nullptr) SDL_DestroyWindow(sdl_window_);
  DestroyX11ChildWindow(x11_parent_, x11_child_, background_colour());
  if (owns_parent_window_ && parent_window_ != nullptr) SDL_DestroyWindow(parent_window_);
  sdl_window_ = nullptr;
  parent_window_ = nullptr;
  x11_parent_ = X11WindowRef();
  x11_child_ = X11WindowRef();
  opened_handle_ = nullptr;
  owns_parent_window_ = false;
  if (video_started_) platform::StopSdlSubsystems(SDL_INIT_VIDEO);
  video_started_ = false;
  has_picture_ = false;
  initialised = false;
}

void VideoSurfaceSDL::ReleaseThreadResources() {
  // The presentation thread makes no SDL call (the presenter does, and cleans up after itself).
}

bool VideoSurfaceSDL::FollowWindowSize() {
  if (renderer_ == nullptr) return false;
  FollowParentSize();
  const auto hold = SdlPresenter::HoldWindowEvents();
  int width = 0, height = 0;
  if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0) return false;
  if (width != window_width || height != window_height) {
    window_width = width;
    window_height = height;
    ComputeViewport(nullptr, nullptr);
  }
  return true;
}

bool VideoSurfaceSDL::FillWithBackground() {
  if (renderer_ == nullptr) return false;
  const std::uint32_t argb = background_colour();
  return SDL_SetRenderDrawColor(renderer_, static_cast<Uint8>(argb >> 16),
                                static_cast<Uint8>(argb >> 8), static_cast<Uint8>(argb),
                                static_cast<Uint8>(argb >> 24)) == 0 &&
         SDL_RenderClear(renderer_) == 0;
}

bool VideoSurfaceSDL::ShowBackground() {
  const auto hold = SdlPresenter::HoldWindowEvents();
  if (!FillWithBackground()) return false;
  SDL_RenderPresent(renderer_);
  return true;
}

bool VideoSurfaceSDL::Clear() {
  bool result = false;
  OnPresenter([&] {
    FollowWindowSize();
    result = ShowBackground();
  });
  return result;
}

int VideoSurfaceSDL::WantedHalvings() const {
  const VertexTableId table = ChooseVertexTable(orientation);
  const bool quarter_turn = table == VertexTableId::Transposed ||
                            table == VertexTableId::QuarterTurnAnticlockwise ||
                            table == VertexTableId::TransposedAntiDiagonal;
  // The texture is in the picture's orientation: a quarter turn exchanges the drawn sides.
  return HalvingsFor(picture_width, picture_height, quarter_turn ? viewport.height : viewport.width,
                     quarter_turn ? viewport.width : viewport.height);
}

bool VideoSurfaceSDL::MakeTexture(int halvings) {
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  texture_ = nullptr;
  texture_halvings_ = halvings;
  has_picture_ = false;
  Uint32 format = 0;
  if (pixel_format == PixelFormat::NV12) format = SDL_PIXELFORMAT_NV12;
  if (pixel_format == PixelFormat::I420) format = SDL_PIXELFORMAT_IYUV;
  if (format == 0) return true;  // a format the surface cannot show: background only
  texture_ = SDL_CreateTexture(renderer_, format, SDL_TEXTUREACCESS_STREAMING,
                               picture_width >> halvings, picture_height >> halvings);
  if (texture_ == nullptr) return false;
  SDL_SetTextureScaleMode(texture_, SDL_ScaleModeLinear);
  return true;
}

void VideoSurfaceSDL::UploadNV12(const std::uint8_t* y, const std::uint8_t* uv) {
  if (y == nullptr || uv == nullptr || pixel_format != PixelFormat::NV12) {
    return;
  }
  // Halved here, on the presentation thread, while the picture stays twice the drawn size.
  const int halvings = WantedHalvings();
  std::int32_t width = picture_width, height = picture_height, pitch = Nv12Pitch(picture_width);
  for (int i = 0; i < halvings; ++i) {
    HalvedPlanes& out = halved_[i % 2];
    out.y.resize(static_cast<std::size_t>(width / 2) * (height / 2));
    out.u.resize(static_cast<std::size_t>(width / 2) * (height / 4));
    HalvePlane(y, pitch, width, height, out.y.data());
    HalveInterleavedPlane(uv, pitch, width / 2, height / 2, out.u.data());
    y = out.y.data();
    uv = out.u.data();
    width /= 2;
    height /= 2;
    pitch = width;
  }
  OnPresenter([&] {
    if (!FollowWindowSize() || renderer_ == nullptr) return;
    const auto hold = SdlPresenter::HoldWindowEvents();
    if (halvings != texture_halvings_ && !MakeTexture(halvings)) return;
    if (texture_ == nullptr) return;
    if (SDL_UpdateNVTexture(texture_, nullptr, y, pitch, uv, pitch) == 0) has_picture_ = true;
  });
}

void VideoSurfaceSDL::UploadI420(const std::uint8_t* y, const std::uint8_t* u,
                                 const std::uint8_t* v, std::int32_t y_pitch,
                                 std::int32_t chroma_pitch) {
  if (y == nullptr || u == nullptr || v == nullptr || pixel_format != PixelFormat::I420 ||
      y_pitch < picture_width || chroma_pitch < ChromaWidth(picture_width)) {
    return;
  }
  const int halvings = WantedHalvings();
  std::int32_t width = picture_width, height = picture_height;
  for (int i = 0; i < halvings; ++i) {
    HalvedPlanes& out = halved_[i % 2];
    out.y.resize(static_cast<std::size_t>(width / 2) * (height / 2));
    out.u.resize(static_cast<std::size_t>(width / 4) * (height / 4));
    out.v.resize(out.u.size());
    HalvePlane(y, y_pitch, width, height, out.y.data());
    HalvePlane(u, chroma_pitch, width / 2, height / 2, out.u.data());
    HalvePlane(v, chroma_pitch, width / 2, height / 2, out.v.data());
    y = out.y.data();
    u = out.u.data();
    v = out.v.data();
    width /= 2;
    height /= 2;
    y_pitch = width;
    chroma_pitch = width / 2;
  }
  OnPresenter([&] {
    if (!FollowWindowSize() || renderer_ == nullptr) return;
    const auto hold = SdlPresenter::HoldWindowEvents();
    if (halvings != texture_halvings_ && !MakeTexture(halvings)) return;
    if (texture_ == nullptr) return;
    if (SDL_UpdateYUVTexture(texture_, nullptr, y, y_pitch, u, chroma_pitch, v, chroma_pitch) ==
        0) {
      has_picture_ = true;
    }
  });
}

bool VideoSurfaceSDL::Draw() {
  bool result = false;
  OnPresenter([&] { result = DrawHere(); });
  return result;
}

bool VideoSurfaceSDL::DrawHere() {
  if (!FollowWindowSize()) return false;
  const auto hold = SdlPresenter::HoldWindowEvents();
  if (!FillWithBackground()) return false;
  if (texture_ != nullptr && has_picture_) {
    // The picture is copied, not rasterised as triangles: SDL's software renderer maps textured
    // triangles with a sub-pixel offset that smears one-pixel detail, while its copies are
    // exact. Each vertex table is one quarter-turn rotation with an optional flip (SDL flips the
    // texture first, then turns it clockwise about the rectangle's centre), so the picture lands
    // exactly where the Direct3D quad puts it.
    double angle = 0.0;
    SDL_RendererFlip flip = SDL_FLIP_NONE;
    switch (ChooseVertexTable(orientation)) {
      case VertexTableId::Upright:
        break;
      case VertexTableId::Transposed:
        angle = 90.0;
        flip = SDL_FLIP_VERTICAL;
        break;
      case VertexTableId::FlippedVertically:
        flip = SDL_FLIP_VERTICAL;
        break;
      case VertexTableId::QuarterTurnAnticlockwise:
        angle = 270.0;
        break;
      case VertexTableId::TransposedAntiDiagonal:
        angle = 270.0;
        flip = SDL_FLIP_VERTICAL;
        break;
    }
    const float centre_x =
        static_cast<float>(viewport.x) + 0.5f * static_cast<float>(viewport.width);
    const float centre_y =
        static_cast<float>(viewport.y) + 0.5f * static_cast<float>(viewport.height);
    // A quarter turn exchanges the sides: the unturned destination has the viewport's height as
    // its width.
    const bool quarter_turn = angle != 0.0;
    const float width = static_cast<float>(quarter_turn ? viewport.height : viewport.width);
    const float height = static_cast<float>(quarter_turn ? viewport.width : viewport.height);
    const SDL_FRect destination{centre_x - 0.5f * width, centre_y - 0.5f * height, width, height};
    if (SDL_RenderCopyExF(renderer_, texture_, nullptr, &destination, angle, nullptr, flip) != 0) {
      return false;
    }
    g_drawn_pictures.fetch_add(1, std::memory_order_relaxed);
  }
  SDL_RenderPresent(renderer_);
  return true;
}

}  // namespace quorix::video
