/*
 * Puts decoded NV12 or I420 pictures on a window through Direct3D 11. Two groups of objects have
 * different lifetimes: Prepare or Init makes the device, context, swap chain and render target
 * view once per window, while Init makes the shaders, buffers and textures afresh for each picture
 * format, size or orientation. A picture then passes through UploadNV12 or UploadI420 into the
 * textures, and Draw composes it and presents it. Most pipeline state is bound once and stays in
 * the context, so Draw relies on an Init that succeeded. A null pointer means "not made", and the
 * methods test for that to decide what to build or refuse.
 */
#include "video/present/d3d11/video_surface_d3d.h"

#include <windows.h>
#include <d3d11.h>
#include <d3dcompiler.h>
#include <dxgi.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "video/decode/decoder_types.h"
#include "video/present/d3d11/shader_sources.h"
#include "video/present/surface_geometry.h"

namespace quorix::video {

namespace {

// Takes the pointer by reference so that the caller's own variable becomes null. Releasing twice
// is then a no-op, and Init, Prepare and the guards can read null as "not there".
template <typename T>
void ReleaseCom(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Compiles one of our shader sources from memory: its exact length, no file name, no defines, no
// include handler, no flags. The error blob, if any, is not kept.
bool CompileShader(const char* source, std::size_t length, const char* entry, const char* profile,
                   ID3DBlob** blob) {
  // The compiler can hand back messages on success too (warnings), so the blob is released before
  // the result is looked at.
  ID3DBlob* errors = nullptr;
  const HRESULT hr =
      D3DCompile(source, length, nullptr, nullptr, nullptr, entry, profile, 0, 0, blob, &errors);
  ReleaseCom(errors);
  return SUCCEEDED(hr) && *blob != nullptr;
}

}  // namespace

// Makes an empty surface without touching the window or the device; that waits for Prepare or
// Init. When memory runs out the returned pointer is null, not an exception.
std::unique_ptr<VideoSurface> VideoSurface::CreateForPlatform() {
  return std::unique_ptr<VideoSurface>(new (std::nothrow) VideoSurfaceD3D());
}

VideoSurfaceD3D::~VideoSurfaceD3D() { Release(); }

// Each path first clears initialised through ReleasePicture, directly or inside Release. A failure
// part way leaves the objects made so far in their members, where the next Init or Release finds
// them and gives them back.
bool VideoSurfaceD3D::Init() {
  if (swap_chain_ == nullptr || context_ == nullptr || render_target_view_ == nullptr) {
    // Nothing prepared (or a failed preparation left parts): start from a clean device.
    Release();
    if (!CreateDeviceAndSwapChain()) return false;
  } else {
    ReleasePicture();  // an Init without one before it must not leak the previous picture's
    // This sets a viewport only when the window's size has changed. With an unchanged window and a
    // new picture shape the old rectangle would remain, hence the separate ApplyViewport after it.
    if (!FollowWindowSize()) return false;
    ApplyViewport();  // for this picture's size
  }
  if (!CreatePipeline()) return false;
  if (!CreateTextures(picture_width, picture_height)) return false;
  // Reached only when all steps have succeeded. FramePresenter tests this flag after Init instead
  // of the return value, and skips upload and draw while it is false.
  initialised = true;
  return true;
}

bool VideoSurfaceD3D::CreateDeviceAndSwapChain() {
  HWND hwnd = static_cast<HWND>(window());
  RECT client{};
  if (hwnd == nullptr || !GetClientRect(hwnd, &client)) return false;
  // Kept as the size of the buffers, not just of the window: FollowWindowSize compares later
  // client sizes with these two values to see whether a resize is due.
  window_width = client.right - client.left;
  window_height = client.bottom - client.top;

  DXGI_SWAP_CHAIN_DESC desc{};
  desc.BufferDesc.Width = static_cast<UINT>(window_width);
  desc.BufferDesc.Height = static_cast<UINT>(window_height);
  desc.BufferDesc.RefreshRate.Numerator = 60;
  desc.BufferDesc.RefreshRate.Denominator = 1;
  desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.BufferDesc.ScanlineOrdering = DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED;
  desc.BufferDesc.Scaling = DXGI_MODE_SCALING_UNSPECIFIED;
  desc.SampleDesc.Count = 1;
  desc.SampleDesc.Quality = 0;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  // With one buffer and the discard effect nothing of an earlier frame can be relied on after
  // Present, so Clear and Draw both repaint the whole target.
  desc.BufferCount = 1;
  desc.OutputWindow = hwnd;
  desc.Windowed = TRUE;
  desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  desc.Flags = 0;

  // Single-threaded (0x1) because only the presentation thread uses the device; BGRA support
  // (0x20) as the runtime's interop expects.
  const UINT flags = D3D11_CREATE_DEVICE_SINGLETHREADED | D3D11_CREATE_DEVICE_BGRA_SUPPORT;
  D3D_FEATURE_LEVEL level{};
  const HRESULT hr = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                                   flags, nullptr, 0, D3D11_SDK_VERSION, &desc,
                                                   &swap_chain_, &device_, &level, &context_);
  // No list of feature levels is passed, so the runtime may settle for a 9.x level. The shaders
  // are compiled for vs_4_0 and ps_4_0, which need at least 10_0. On this return the members may
  // already hold a device, which the caller's next Release gives back.
  if (FAILED(hr) || level < D3D_FEATURE_LEVEL_10_0) return false;

  return BindBackBuffer();
}

bool VideoSurfaceD3D::BindBackBuffer() {
  ID3D11Texture2D* back_buffer = nullptr;
  if (FAILED(swap_chain_->GetBuffer(0, __uuidof(ID3D11Texture2D),
                                    reinterpret_cast<void**>(&back_buffer)))) {
    return false;
  }
  const HRESULT view_hr =
      device_->CreateRenderTargetView(back_buffer, nullptr, &render_target_view_);
  // GetBuffer added a reference and the view holds one of its own. This one goes back whether or
  // not the view was made; if it were kept, a later ResizeBuffers would fail.
  ReleaseCom(back_buffer);
  if (FAILED(view_hr)) return false;
  context_->OMSetRenderTargets(1, &render_target_view_, nullptr);
  ApplyViewport();
  return true;
}

bool VideoSurfaceD3D::Prepare() {
  // With all three present the device is reused and only the background is shown. The result is
  // then Clear's: false for an occluded window, for instance, although the device stays usable for
  // Init.
  if (swap_chain_ != nullptr && context_ != nullptr && render_target_view_ != nullptr)
    return Clear();
  Release();
  if (!CreateDeviceAndSwapChain()) {
    Release();
    return false;
  }
  WarmUpUploads();
  return Clear();
}

void VideoSurfaceD3D::WarmUpUploads() {
  // The first write into a dynamic texture costs a driver a good part of a second (under Wine
  // it sets up its upload path then); a small texture written once here takes that cost before
  // the first picture instead of with it.
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = 16;
  desc.Height = 16;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  ID3D11Texture2D* texture = nullptr;
  // Warming up is optional: a failure here costs only the time saved, so Prepare carries on.
  if (FAILED(device_->CreateTexture2D(&desc, nullptr, &texture))) return;
  // The source pitch of 0 passed below makes all 16 rows read these same 16 bytes, so one row is
  // enough for the 16 x 16 texture.
  const std::uint8_t row[16] = {};
  UploadPlane(texture, row, 0, 16, 16);
  ReleaseCom(texture);
}

void VideoSurfaceD3D::ApplyViewport() {
  // The letterbox rectangle for the buffers' size; recomputed whenever they follow the window.
  ComputeViewport(nullptr, nullptr);
  D3D11_VIEWPORT d3d_viewport{};
  d3d_viewport.TopLeftX = static_cast<FLOAT>(viewport.x);
  d3d_viewport.TopLeftY = static_cast<FLOAT>(viewport.y);
  d3d_viewport.Width = static_cast<FLOAT>(viewport.width);
  d3d_viewport.Height = static_cast<FLOAT>(viewport.height);
  // Both depth limits are 0 because the quad is drawn without a depth buffer: BindBackBuffer binds
  // no depth-stencil view.
  d3d_viewport.MinDepth = 0.0f;
  d3d_viewport.MaxDepth = 0.0f;
  context_->RSSetViewports(1, &d3d_viewport);
}

bool VideoSurfaceD3D::FollowWindowSize() {
  HWND hwnd = static_cast<HWND>(window());
  RECT client{};
  if (hwnd == nullptr || !GetClientRect(hwnd, &client)) return false;
  const std::int32_t width = client.right - client.left;
  const std::int32_t height = client.bottom - client.top;
  // A minimised window has no client area: the buffers keep their size until it comes back.
  if (width <= 0 || height <= 0) return true;
  if (width == window_width && height == window_height) return true;
  // The buffers can only be resized while no view on them is held or bound.
  context_->OMSetRenderTargets(0, nullptr, nullptr);
  ReleaseCom(render_target_view_);
  // A buffer count of 0 and DXGI_FORMAT_UNKNOWN keep the present count and format. If this fails
  // the render target view is already gone, so Clear and Draw return false until Prepare or Init
  // has built the device again.
  if (FAILED(swap_chain_->ResizeBuffers(0, static_cast<UINT>(width), static_cast<UINT>(height),
                                        DXGI_FORMAT_UNKNOWN, 0))) {
    return false;
  }
  // Stored only after the resize succeeded, and before BindBackBuffer, whose viewport is worked
  // out from the new size.
  window_width = width;
  window_height = height;
  return BindBackBuffer();
}

bool VideoSurfaceD3D::CreatePipeline() {
  using namespace d3d11_shaders;
  // The compiled vertex shader stays in vertex_blob_ because CreateInputLayout below checks the
  // vertex elements against its input signature.
  if (!CompileShader(kVertexShaderSource, kVertexShaderSourceLength, "VS", "vs_4_0",
                     &vertex_blob_)) {
    return false;
  }
  if (FAILED(device_->CreateVertexShader(vertex_blob_->GetBufferPointer(),
                                         vertex_blob_->GetBufferSize(), nullptr,
                                         &vertex_shader_))) {
    return false;
  }
  const bool i420 = pixel_format == PixelFormat::I420;
  const char* pixel_source = i420 ? kI420PixelShaderSource : kNv12PixelShaderSource;
  const std::size_t pixel_length =
      i420 ? kI420PixelShaderSourceLength : kNv12PixelShaderSourceLength;
  if (!CompileShader(pixel_source, pixel_length, "PS", "ps_4_0", &pixel_blob_)) return false;
  if (FAILED(device_->CreatePixelShader(pixel_blob_->GetBufferPointer(),
                                        pixel_blob_->GetBufferSize(), nullptr, &pixel_shader_))) {
    return false;
  }
  // Shaders, buffers, layout and topology stay bound in the context from here on, so Draw sets
  // only the texture views.
  context_->VSSetShader(vertex_shader_, nullptr, 0);
  context_->PSSetShader(pixel_shader_, nullptr, 0);

  // The orientation is fixed in the vertex data at this point. A changed orientation therefore
  // takes effect only through another Init, which ShowDecodedPicture calls for.
  const VertexTable& table = GetVertexTable(ChooseVertexTable(orientation));
  D3D11_BUFFER_DESC vertex_desc{};
  // Four vertices of 20 bytes each: three floats of position (12 bytes) and two of texture
  // coordinates (8 bytes).
  vertex_desc.ByteWidth = static_cast<UINT>(sizeof(VertexTable));  // 80
  vertex_desc.Usage = D3D11_USAGE_DYNAMIC;
  vertex_desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  vertex_desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  D3D11_SUBRESOURCE_DATA vertex_data{};
  vertex_data.pSysMem = table.data();
  if (FAILED(device_->CreateBuffer(&vertex_desc, &vertex_data, &vertex_buffer_))) return false;
  const UINT stride = static_cast<UINT>(sizeof(QuadVertex));  // 20
  const UINT offset = 0;
  context_->IASetVertexBuffers(0, 1, &vertex_buffer_, &stride, &offset);

  D3D11_BUFFER_DESC index_desc{};
  // Six 32-bit indices, 6 * 4 = 24 bytes, for two triangles. The R32_UINT format below and the
  // count of 6 in Draw must change together with this table.
  index_desc.ByteWidth = static_cast<UINT>(sizeof(kQuadIndices));  // 24
  index_desc.Usage = D3D11_USAGE_DEFAULT;
  index_desc.BindFlags = D3D11_BIND_INDEX_BUFFER;
  D3D11_SUBRESOURCE_DATA index_data{};
  index_data.pSysMem = kQuadIndices.data();
  if (FAILED(device_->CreateBuffer(&index_desc, &index_data, &index_buffer_))) return false;
  context_->IASetIndexBuffer(index_buffer_, DXGI_FORMAT_R32_UINT, 0);

  // The 12 in the second element is the byte offset of the texture coordinates, just behind the
  // three position floats. Offsets and formats must match the layout of QuadVertex.
  const D3D11_INPUT_ELEMENT_DESC elements[2] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  if (FAILED(device_->CreateInputLayout(elements, 2, vertex_blob_->GetBufferPointer(),
                                        vertex_blob_->GetBufferSize(), &input_layout_))) {
    return false;
  }
  context_->IASetInputLayout(input_layout_);
  context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  return true;
}

bool VideoSurfaceD3D::CreateTextures(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return false;
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(width);
  desc.Height = static_cast<UINT>(height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.SampleDesc.Quality = 0;
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  desc.MiscFlags = 0;

  // Luma always takes one texture. NV12 adds one for interleaved chroma, I420 two for separate
  // planes; a 641 x 361 picture gets chroma textures of 321 x 181.
  int count = 1;
  D3D11_TEXTURE2D_DESC chroma = desc;
  // Chroma of an odd-sized 4:2:0 picture still covers its last column and row.
  chroma.Width = static_cast<UINT>(ChromaWidth(width));
  chroma.Height = static_cast<UINT>(ChromaRows(height));
  if (pixel_format == PixelFormat::NV12) {
    // One texel holds a U and V pair, so the texture is ChromaWidth texels wide while a row has
    // twice as many bytes.
    chroma.Format = DXGI_FORMAT_R8G8_UNORM;
    count = 2;
  } else if (pixel_format == PixelFormat::I420) {
    count = 3;
  }
  for (int i = 0; i < count; ++i) {
    const D3D11_TEXTURE2D_DESC& plane = i == 0 ? desc : chroma;
    if (FAILED(device_->CreateTexture2D(&plane, nullptr, &textures_[i]))) return false;
    D3D11_SHADER_RESOURCE_VIEW_DESC view{};
    // An unknown format means the texture's own, so the same description serves the one-channel
    // and two-channel planes.
    view.Format = DXGI_FORMAT_UNKNOWN;
    view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    view.Texture2D.MostDetailedMip = 0;
    view.Texture2D.MipLevels = static_cast<UINT>(-1);
    if (FAILED(device_->CreateShaderResourceView(textures_[i], &view, &views_[i]))) return false;
  }
  return true;
}

void VideoSurfaceD3D::UploadPlane(ID3D11Texture2D* texture, const std::uint8_t* source,
                                  std::int32_t source_pitch, std::int32_t row_bytes,
                                  std::int32_t rows) {
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Discarding gives fresh memory without waiting for the GPU to finish with the previous picture.
  // The old content is lost, so callers must write the whole plane, not just changed rows.
  if (FAILED(context_->Map(texture, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return;
  // Rows are copied one by one because the mapped pitch is the driver's, usually padded.
  const std::size_t copy_bytes =
      std::min<std::size_t>(static_cast<std::size_t>(row_bytes), mapped.RowPitch);
  auto* destination = static_cast<std::uint8_t*>(mapped.pData);
  // Source and destination advance at their own pitches. With a source pitch of 1920 and a mapped
  // pitch of 2048, row 2 is read at byte 3840 and written at byte 4096.
  for (std::int32_t row = 0; row < rows; ++row) {
    std::memcpy(destination + static_cast<std::size_t>(row) * mapped.RowPitch,
                source + static_cast<std::size_t>(row) * static_cast<std::size_t>(source_pitch),
                copy_bytes);
  }
  context_->Unmap(texture, 0);
}

void VideoSurfaceD3D::UploadNV12(const std::uint8_t* y, const std::uint8_t* uv) {
  // The textures are null after a failed or missing Init, and the format check keeps two-plane
  // data out of textures made for I420.
  if (context_ == nullptr || y == nullptr || uv == nullptr || textures_[0] == nullptr ||
      textures_[1] == nullptr || pixel_format != PixelFormat::NV12) {
    return;
  }
  // Both planes arrive at one pitch (the width, rounded up to even for odd widths).
  const std::int32_t pitch = Nv12Pitch(picture_width);
  UploadPlane(textures_[0], y, pitch, picture_width, picture_height);
  // The row length is in bytes: a width of 641 gives 321 pairs, so 642 bytes, which is also the
  // even pitch. The luma row above copies only 641 of them.
  UploadPlane(textures_[1], uv, pitch, ChromaWidth(picture_width) * 2, ChromaRows(picture_height));
}

void VideoSurfaceD3D::UploadI420(const std::uint8_t* y, const std::uint8_t* u,
                                 const std::uint8_t* v, std::int32_t y_pitch,
                                 std::int32_t chroma_pitch) {
  if (context_ == nullptr || y == nullptr || u == nullptr || v == nullptr ||
      textures_[0] == nullptr || textures_[1] == nullptr || textures_[2] == nullptr ||
      pixel_format != PixelFormat::I420) {
    return;
  }
  // A pitch shorter than a row would read rows into each other; such a picture is not shown.
  const std::int32_t chroma_width = ChromaWidth(picture_width);
  // Negative pitches are turned away here as well, before UploadPlane casts them to an unsigned
  // size. A width of 641 needs a luma pitch of at least 641 and a chroma pitch of at least 321.
  if (y_pitch < picture_width || chroma_pitch < chroma_width) return;
  UploadPlane(textures_[0], y, y_pitch, picture_width, picture_height);
  UploadPlane(textures_[1], u, chroma_pitch, chroma_width, ChromaRows(picture_height));
  UploadPlane(textures_[2], v, chroma_pitch, chroma_width, ChromaRows(picture_height));
}

void VideoSurfaceD3D::ClearToBackground() {
  const ClearColour colour = ConvertBackgroundColour(background_colour());
  const FLOAT rgba[4] = {colour.red, colour.green, colour.blue, colour.alpha};
  // Clearing ignores the viewport and fills the whole target; this is what paints the bars around
  // the letterboxed picture.
  context_->ClearRenderTargetView(render_target_view_, rgba);
}

bool VideoSurfaceD3D::Clear() {
  if (context_ == nullptr || swap_chain_ == nullptr || render_target_view_ == nullptr) return false;
  if (!FollowWindowSize()) return false;
  ClearToBackground();
  // Runs after the background is painted and before Present, while the buffer's content is still
  // defined for ReadBackBuffer.
  if (before_present_) before_present_();
  return swap_chain_->Present(0, 0) == S_OK;
}

bool VideoSurfaceD3D::Draw() {
  if (context_ == nullptr || swap_chain_ == nullptr || render_target_view_ == nullptr) return false;
  // Every draw checks the window's client size (one cheap call): no message from the window's
  // thread is needed, and the next picture already has the new shape.
  if (!FollowWindowSize()) return false;
  // Must follow FollowWindowSize, which may have replaced the render target view this clears.
  ClearToBackground();
  UINT view_count = 0;
  if (pixel_format == PixelFormat::NV12) view_count = 2;
  if (pixel_format == PixelFormat::I420) view_count = 3;
  // Bound on each draw because ReleasePicture empties these slots. The order is that of textures_:
  // luma in slot 0, chroma after it.
  if (view_count > 0) context_->PSSetShaderResources(0, view_count, views_);
  context_->DrawIndexed(6, 0, 0);
  if (before_present_) before_present_();
  // Sync interval 0: the presentation thread paces the pictures, not the display. Success codes
  // other than S_OK (DXGI_STATUS_OCCLUDED, for one) also make the caller re-create the surface.
  return swap_chain_->Present(0, 0) == S_OK;
}

bool VideoSurfaceD3D::ReadBackBuffer(std::vector<std::uint8_t>* rgba, std::int32_t* width,
                                     std::int32_t* height) {
  if (rgba == nullptr || context_ == nullptr || swap_chain_ == nullptr || device_ == nullptr)
    return false;
  ID3D11Texture2D* back_buffer = nullptr;
  if (FAILED(swap_chain_->GetBuffer(0, __uuidof(ID3D11Texture2D),
                                    reinterpret_cast<void**>(&back_buffer)))) {
    return false;
  }
  D3D11_TEXTURE2D_DESC desc{};
  back_buffer->GetDesc(&desc);
  // Size and format stay those of the back buffer, as CopyResource requires. Only the usage
  // changes, to one the CPU can read; a staging texture may have no bind flags.
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ID3D11Texture2D* staging = nullptr;
  bool ok = SUCCEEDED(device_->CreateTexture2D(&desc, nullptr, &staging));
  if (ok) {
    context_->CopyResource(staging, back_buffer);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Mapping for read waits until the GPU has finished the copy, so this call stalls the
    // presentation thread.
    ok = SUCCEEDED(context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped));
    if (ok) {
      // Four bytes per pixel for the R8G8B8A8 buffers, without the driver's padding: a width of
      // 640 gives rows of 2560 bytes, packed one after another in the result.
      const std::size_t row_bytes = static_cast<std::size_t>(desc.Width) * 4;
      rgba->resize(row_bytes * desc.Height);
      for (UINT row = 0; row < desc.Height; ++row) {
        std::memcpy(rgba->data() + row * row_bytes,
                    static_cast<const std::uint8_t*>(mapped.pData) + row * mapped.RowPitch,
                    row_bytes);
      }
      context_->Unmap(staging, 0);
      // The outputs are written only once the map has succeeded; on failure the caller's vector
      // and sizes stay untouched. Either size pointer may be null.
      if (width != nullptr) *width = static_cast<std::int32_t>(desc.Width);
      if (height != nullptr) *height = static_cast<std::int32_t>(desc.Height);
    }
  }
  // Reached on success and failure alike; staging is still null if its creation failed, which
  // ReleaseCom accepts.
  ReleaseCom(staging);
  ReleaseCom(back_buffer);
  return ok;
}

void VideoSurfaceD3D::Release() {
  // Comes first because it unbinds the texture views through the context, which is released
  // further down. The whole sequence can be repeated, as the destructor does after an explicit
  // Release.
  ReleasePicture();
  ReleaseCom(swap_chain_);
  ReleaseCom(device_);
  ReleaseCom(context_);
  ReleaseCom(render_target_view_);
}

void VideoSurfaceD3D::ReleasePicture() {
  if (context_ != nullptr) {
    // Nothing bound may outlive its object: a later Init binds afresh.
    ID3D11ShaderResourceView* none[3] = {nullptr, nullptr, nullptr};
    context_->PSSetShaderResources(0, 3, none);
  }
  ReleaseCom(vertex_shader_);
  ReleaseCom(pixel_shader_);
  ReleaseCom(vertex_blob_);
  ReleaseCom(pixel_blob_);
  // The loop variable is a reference to the pointer, so the array element itself becomes null and
  // the upload guards see it.
  for (ID3D11Texture2D*& texture : textures_) ReleaseCom(texture);
  ReleaseCom(index_buffer_);
  ReleaseCom(vertex_buffer_);
  ReleaseCom(input_layout_);
  for (ID3D11ShaderResourceView*& view : views_) ReleaseCom(view);
  // Until another Init succeeds, FramePresenter neither uploads to this surface nor draws on it.
  initialised = false;
}

}  // namespace quorix::video
