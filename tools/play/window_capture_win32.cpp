/*
 * Reads the pixels under the window from the screen, rejects a picture of one colour, converts the
 * path to UTF-16 and encodes a PNG through WIC while COM is initialised. The checks that need no
 * file come first, so nothing is created on disk unless there is a picture to write. When the
 * encoding fails, the file at that path is deleted.
 */
#include "window_capture_win32.h"

#include <wincodec.h>
#include <wrl/client.h>

#include <cstdint>
#include <vector>

#include "screen_read_win32.h"

namespace quorix::play {

namespace {

using Microsoft::WRL::ComPtr;

// Compares each byte with the same channel of the first pixel: byte 7 of a row is checked against
// bgr[1]. The inner loop ends at width * 3 rather than at the stride, so padding at the end of a
// row has no say. The buffer must hold at least one pixel, which the caller ensures by rejecting
// an empty one.
bool OneColour(const std::vector<std::uint8_t>& bgr, int width, int height, int stride) {
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = bgr.data() + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width * 3; ++x) {
      if (row[x] != bgr[x % 3]) return false;
    }
  }
  return true;
}

// The first conversion call only measures and the second fills the string. The length is passed
// explicitly, so no terminator is counted. Invalid UTF-8 and an empty input both give an empty
// string, which the caller reports as a bad path.
std::wstring Wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), n);
  return wide;
}

// The WIC steps of one PNG file; the HRESULT of the first that failed.
HRESULT EncodePng(const std::wstring& path, int width, int height, int stride,
                  std::vector<std::uint8_t>& bgr) {
  ComPtr<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&factory));
  if (FAILED(hr)) return hr;
  ComPtr<IWICStream> stream;
  if (FAILED(hr = factory->CreateStream(&stream))) return hr;
  if (FAILED(hr = stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE))) return hr;
  ComPtr<IWICBitmapEncoder> encoder;
  if (FAILED(hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder))) return hr;
  if (FAILED(hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache))) return hr;
  ComPtr<IWICBitmapFrameEncode> frame;
  ComPtr<IPropertyBag2> options;
  if (FAILED(hr = encoder->CreateNewFrame(&frame, &options))) return hr;
  if (FAILED(hr = frame->Initialize(options.Get()))) return hr;
  if (FAILED(hr = frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height)))) return hr;
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  // SetPixelFormat can succeed and still write back a different format, the one the encoder will
  // use, so the variable has to be compared after the call.
  if (FAILED(hr = frame->SetPixelFormat(&format))) return hr;
  // The PNG encoder takes 24-bit BGR as it is; anything else would need a converter.
  if (!IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  if (FAILED(hr = frame->WritePixels(static_cast<UINT>(height), static_cast<UINT>(stride),
                                     static_cast<UINT>(bgr.size()), bgr.data()))) {
    return hr;
  }
  // The frame has to be committed before the encoder, whose own commit completes the file.
  if (FAILED(hr = frame->Commit())) return hr;
  return encoder->Commit();
}

}  // namespace

bool SaveWindowPicture(HWND window, const std::string& png_path, std::string* error) {
  int width = 0, height = 0, stride = 0;
  std::vector<std::uint8_t> bgr = ReadScreenUnderClientArea(window, &width, &height, &stride);
  if (bgr.empty()) {
    *error = "cannot read the window's picture from the screen";
    return false;
  }
  if (OneColour(bgr, width, height, stride)) {
    *error = "the window shows no picture (one colour only)";
    return false;
  }
  const std::wstring path = Wide(png_path);
  if (path.empty()) {
    *error = "the snapshot path is not valid UTF-8: " + png_path;
    return false;
  }
  // WIC needs COM on this thread. A thread already in the other apartment kind still serves
  // in-process objects such as WIC's, so that is no failure; only what we started is undone.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) {
    *error = "cannot start COM for the PNG encoder";
    return false;
  }
  // The ComPtr objects live inside EncodePng and are released when it returns, which must happen
  // before CoUninitialize below.
  const HRESULT hr = EncodePng(path, width, height, stride, bgr);
  // S_FALSE, for COM already initialised on this thread, counts as success and also needs its
  // matching CoUninitialize. RPC_E_CHANGED_MODE is a failure code, so nothing is undone for it.
  if (SUCCEEDED(init)) CoUninitialize();
  if (FAILED(hr)) {
    char code[16];
    wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
    *error = "cannot write " + png_path + " (WIC error " + code + ")";
    DeleteFileW(path.c_str());
    return false;
  }
  return true;
}

}  // namespace quorix::play
