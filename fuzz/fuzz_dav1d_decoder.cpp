// Any bytes as a session of AV1 units for the software decoder: each unit is a 16-bit
// little-endian length and that many bytes (the last one takes what is left). Every picture the
// back-end hands on is read whole, exactly as the presentation reads it, so a size, stride or
// plane that does not hold its picture shows up under AddressSanitizer.
#include <cstddef>
#include <cstdint>

#include "video/decode/dav1d/dav1d_decoder.h"

namespace {

using quorix::video::ChromaRows;
using quorix::video::ChromaWidth;
using quorix::video::PixelFormat;
using quorix::video::StreamRefusal;

class ReadingCallback final : public quorix::video::DecoderCallback {
 public:
  explicit ReadingCallback(const quorix::video::DecoderImpl* backend) : backend_(backend) {}
  void SetWidth(std::int32_t value) override { width_ = value; }
  void SetHeight(std::int32_t value) override { height_ = value; }
  PixelFormat GetPixelFormat() override { return format_; }
  void SetPixelFormat(PixelFormat format) override { format_ = format; }
  void OnInputSubmitted() override {}
  void OnStreamRefused(StreamRefusal) override {}
  void OnPictureReady() override {
    if (format_ != PixelFormat::I420 || width_ <= 0 || height_ <= 0) __builtin_trap();
    unsigned sum = 0;
    for (int row = 0; row < height_; ++row) {
      const std::uint8_t* line =
          backend_->y_plane + static_cast<std::ptrdiff_t>(row) * backend_->y_stride;
      for (int x = 0; x < width_; ++x) sum += line[x];
    }
    for (const std::uint8_t* plane : {backend_->u_plane, backend_->v_plane}) {
      for (int row = 0; row < ChromaRows(height_); ++row) {
        const std::uint8_t* line = plane + static_cast<std::ptrdiff_t>(row) * backend_->uv_stride;
        for (int x = 0; x < ChromaWidth(width_); ++x) sum += line[x];
      }
    }
    sink_ = sum;
  }

 private:
  const quorix::video::DecoderImpl* backend_;
  std::int32_t width_ = 0, height_ = 0;
  PixelFormat format_ = PixelFormat::NV12;
  volatile unsigned sink_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorix::video::Dav1dDecoder decoder;
  ReadingCallback callback(&decoder);
  quorix::video::CodecConfig config;
  if (!decoder.Init(&callback, &config)) return 0;
  std::size_t at = 0;
  while (at < size) {
    std::size_t length = size - at;
    if (length >= 2) {
      const std::size_t framed = data[at] | (static_cast<std::size_t>(data[at + 1]) << 8);
      at += 2;
      length = framed < size - at ? framed : size - at;
    }
    decoder.Decode(data + at, static_cast<std::int32_t>(length), nullptr);
    at += length;
  }
  decoder.Close();
  return 0;
}
