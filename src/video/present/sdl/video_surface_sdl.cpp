#include "video/present/sdl/video_surface_sdl.h"

#include <SDL.h>

#include <cstdint>
#include <new>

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

}  // namespace

std::unique_ptr<VideoSurface> VideoSurface::CreateForPlatform() {
  return std::unique_ptr<VideoSurface>(new (std::nothrow) VideoSurfaceSDL());
}

VideoSurfaceSDL::~VideoSurfaceSDL() { Release(); }

bool VideoSurfaceSDL::OpenWindow() {
  void* handle = window();
  if (handle == nullptr) return false;
  if (SDL_Window* known = FindKnownWindow(handle)) {
    sdl_window_ = known;
    owns_sdl_window_ = false;
    return true;
  }
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value > 0xFFFFFFFFu) return false;  // neither an SDL window of ours nor an X11 id
  sdl_window_ = SDL_CreateWindowFrom(handle);
  owns_sdl_window_ = sdl_window_ != nullptr;
  return sdl_window_ != nullptr;
}

bool VideoSurfaceSDL::Init() {
  if (!video_started_) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    video_started_ = true;
  }
  if (sdl_window_ == nullptr && !OpenWindow()) return false;
  if (renderer_ == nullptr) {
    renderer_ = SDL_CreateRenderer(sdl_window_, -1, 0);
    if (renderer_ == nullptr) return false;
  }
  int width = 0, height = 0;
  if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0) return false;
  window_width = width;
  window_height = height;
  ComputeViewport(nullptr, nullptr);

  // The same limited-range BT.601 conversion as the Direct3D NV12 shader.
  SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_BT601);
  Uint32 format = 0;
  if (pixel_format == PixelFormat::NV12) format = SDL_PIXELFORMAT_NV12;
  if (pixel_format == PixelFormat::I420) format = SDL_PIXELFORMAT_IYUV;
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  texture_ = nullptr;
  if (format != 0) {
    texture_ = SDL_CreateTexture(renderer_, format, SDL_TEXTUREACCESS_STREAMING, picture_width,
                                 picture_height);
    if (texture_ == nullptr) return false;
    SDL_SetTextureScaleMode(texture_, SDL_ScaleModeLinear);
  }
  has_picture_ = false;
  initialised = true;
  return true;
}

void VideoSurfaceSDL::Release() {
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  texture_ = nullptr;
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  renderer_ = nullptr;
  // A wrapper of a foreign X11 window is ours; destroying it leaves the X11 window alone.
  if (sdl_window_ != nullptr && owns_sdl_window_) SDL_DestroyWindow(sdl_window_);
  sdl_window_ = nullptr;
  owns_sdl_window_ = false;
  if (video_started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  video_started_ = false;
  has_picture_ = false;
  initialised = false;
}

bool VideoSurfaceSDL::Clear() {
  if (renderer_ == nullptr) return false;
  const std::uint32_t argb = background_colour();
  if (SDL_SetRenderDrawColor(renderer_, static_cast<Uint8>(argb >> 16), static_cast<Uint8>(argb >> 8),
                             static_cast<Uint8>(argb), static_cast<Uint8>(argb >> 24)) != 0 ||
      SDL_RenderClear(renderer_) != 0) {
    return false;
  }
  SDL_RenderPresent(renderer_);
  return true;
}

void VideoSurfaceSDL::UploadNV12(const std::uint8_t* y, const std::uint8_t* uv) {
  if (texture_ == nullptr || y == nullptr || uv == nullptr || pixel_format != PixelFormat::NV12) {
    return;
  }
  const int pitch = Nv12Pitch(picture_width);
  if (SDL_UpdateNVTexture(texture_, nullptr, y, pitch, uv, pitch) == 0) has_picture_ = true;
}

void VideoSurfaceSDL::UploadI420(const std::uint8_t* y, const std::uint8_t* u,
                                 const std::uint8_t* v, std::int32_t y_pitch,
                                 std::int32_t chroma_pitch) {
  if (texture_ == nullptr || y == nullptr || u == nullptr || v == nullptr ||
      pixel_format != PixelFormat::I420 || y_pitch < picture_width ||
      chroma_pitch < ChromaWidth(picture_width)) {
    return;
  }
  if (SDL_UpdateYUVTexture(texture_, nullptr, y, y_pitch, u, chroma_pitch, v, chroma_pitch) == 0) {
    has_picture_ = true;
  }
}

bool VideoSurfaceSDL::Draw() {
  if (renderer_ == nullptr) return false;
  const std::uint32_t argb = background_colour();
  if (SDL_SetRenderDrawColor(renderer_, static_cast<Uint8>(argb >> 16), static_cast<Uint8>(argb >> 8),
                             static_cast<Uint8>(argb), static_cast<Uint8>(argb >> 24)) != 0 ||
      SDL_RenderClear(renderer_) != 0) {
    return false;
  }
  if (texture_ != nullptr && has_picture_) {
    // The quad of the shared vertex table, from normalised device coordinates (y up) into the
    // letterbox rectangle in window pixels (y down).
    const VertexTable& table = GetVertexTable(ChooseVertexTable(orientation));
    SDL_Vertex vertices[5];
    for (int i = 0; i < 4; ++i) {
      vertices[i].position.x = static_cast<float>(viewport.x) +
                               (table[i].x + 1.0f) * 0.5f * static_cast<float>(viewport.width);
      vertices[i].position.y = static_cast<float>(viewport.y) +
                               (1.0f - table[i].y) * 0.5f * static_cast<float>(viewport.height);
      vertices[i].color = SDL_Color{255, 255, 255, 255};
      vertices[i].tex_coord.x = table[i].u;
      vertices[i].tex_coord.y = table[i].v;
    }
    // SDL's software renderer turns a two-triangle quad into a plain (possibly flipped) copy and
    // loses a transposition (the quarter turns) on the way. A centre vertex makes it four
    // triangles that every renderer maps exactly; every table is one affine map, so the centre's
    // coordinates are the corners' mean and the picture is the same as with the two triangles.
    vertices[4] = vertices[0];
    vertices[4].position.x = static_cast<float>(viewport.x) + 0.5f * static_cast<float>(viewport.width);
    vertices[4].position.y = static_cast<float>(viewport.y) + 0.5f * static_cast<float>(viewport.height);
    vertices[4].tex_coord.x = (table[0].u + table[1].u + table[2].u + table[3].u) * 0.25f;
    vertices[4].tex_coord.y = (table[0].v + table[1].v + table[2].v + table[3].v) * 0.25f;
    // Fans around the centre: bottom-left, top-left, top-right, bottom-right (table order 0 1 3 2).
    const int indices[12] = {4, 0, 1, 4, 1, 3, 4, 3, 2, 4, 2, 0};
    if (SDL_RenderGeometry(renderer_, texture_, vertices, 5, indices, 12) != 0) return false;
  }
  SDL_RenderPresent(renderer_);
  return true;
}

}  // namespace quorix::video
