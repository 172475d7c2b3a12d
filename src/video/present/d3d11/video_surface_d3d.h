// The surface on Windows: a Direct3D 11 device with a single-buffer swap chain on the
// application's window (an HWND), the picture's planes in dynamic textures, YUV to RGB in a pixel
// shader compiled at run time, and the oriented quad drawn into the letterbox viewport. The swap
// chain follows the window's client size: each Clear and Draw compares it with the buffers' and
// resizes them, so a resized window keeps the picture's shape with bars in the background colour.
//
// Threads: as VideoSurface. The device is created single-threaded: every call on it and on its
// context comes from the presentation thread, or from the stopping thread after that thread has
// been joined. Each graphics object is held by one COM reference, taken in Init and given back in
// Release.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "video/present/video_surface.h"

struct IDXGISwapChain;
struct ID3D11Device;
struct ID3D11DeviceContext;
struct ID3D11RenderTargetView;
struct ID3D11VertexShader;
struct ID3D11PixelShader;
struct ID3D10Blob;
struct ID3D11Texture2D;
struct ID3D11ShaderResourceView;
struct ID3D11Buffer;
struct ID3D11InputLayout;

namespace quorix::video {

class VideoSurfaceD3D final : public VideoSurface {
 public:
  VideoSurfaceD3D() = default;
  ~VideoSurfaceD3D() override;

  // CreateDeviceAndSwapChain (unless Prepare made the device already: then the swap chain only
  // follows the window and the letterbox rectangle is set for the picture), CreatePipeline,
  // CreateTextures; stops at the first failure.
  bool Init() override;
  void Release() override;
  // The device and swap chain for the window, cleared to the background colour. Creating a
  // device is what takes long (most of a second under some drivers), so it is done before the
  // first picture is there.
  bool Prepare() override;
  // Shaders, buffers, layout and textures; the device, context, swap chain and render target
  // view stay.
  void ReleasePicture() override;
  bool Clear() override;
  void UploadI420(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                  std::int32_t y_pitch, std::int32_t chroma_pitch) override;
  void UploadNV12(const std::uint8_t* y, const std::uint8_t* uv) override;
  // Both first make the swap chain follow the window's client size (FollowWindowSize). Present
  // must return exactly S_OK; anything else (an occluded window included) is false.
  bool Draw() override;

  // Copies back buffer 0 through a staging texture into `rgba` (width * height * 4 bytes, rows
  // top to bottom, R G B A per pixel) for checks of what the window is about to show. With the
  // discarding single-buffer swap chain the content is only defined before Present, so this is
  // meant to be called from the before-present observer. Presentation thread only; false when
  // the surface has no swap chain or a step fails.
  bool ReadBackBuffer(std::vector<std::uint8_t>* rgba, std::int32_t* width, std::int32_t* height);
  // Called by Clear and Draw on the presentation thread once the frame is composed, right before
  // Present (checks of the composed frame; empty in the product).
  void set_before_present(std::function<void()> observer) { before_present_ = std::move(observer); }

 private:
  bool CreateDeviceAndSwapChain();
  // Creates the render target view on back buffer 0, binds it and sets the letterbox viewport
  // for the buffers' size (window_width x window_height).
  bool BindBackBuffer();
  // Recomputes the letterbox rectangle and sets it as the single viewport.
  void ApplyViewport();
  // Writes a small dynamic texture once, so that the driver's one-time cost of the first upload
  // falls into Prepare rather than onto the first picture.
  void WarmUpUploads();
  // When the window's client size differs from the buffers', resizes them to it and binds the
  // new back buffer with a recomputed viewport. false when that fails (the caller re-creates the
  // surface); an empty client area (minimised) keeps the buffers as they are.
  bool FollowWindowSize();
  bool CreatePipeline();
  bool CreateTextures(std::int32_t picture_width, std::int32_t picture_height);
  // Maps `texture` for discarding write and copies `rows` rows of `row_bytes` bytes from
  // `source`, `source_pitch` bytes apart, at the mapped row pitch. A failed map skips the plane.
  void UploadPlane(ID3D11Texture2D* texture, const std::uint8_t* source, std::int32_t source_pitch,
                   std::int32_t row_bytes, std::int32_t rows);
  void ClearToBackground();

  IDXGISwapChain* swap_chain_ = nullptr;
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  ID3D11RenderTargetView* render_target_view_ = nullptr;  // on back buffer 0
  ID3D11VertexShader* vertex_shader_ = nullptr;
  ID3D11PixelShader* pixel_shader_ = nullptr;
  ID3D10Blob* vertex_blob_ = nullptr;
  ID3D10Blob* pixel_blob_ = nullptr;
  ID3D11Texture2D* textures_[3] = {nullptr, nullptr, nullptr};  // Y, then UV or U, then V
  ID3D11ShaderResourceView* views_[3] = {nullptr, nullptr, nullptr};
  ID3D11Buffer* vertex_buffer_ = nullptr;
  ID3D11Buffer* index_buffer_ = nullptr;
  ID3D11InputLayout* input_layout_ = nullptr;
  std::function<void()> before_present_;
};

}  // namespace quorix::video
