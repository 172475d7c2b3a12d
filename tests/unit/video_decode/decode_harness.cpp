/*
 * Submits one encoded unit to a decoder's back-end and, when exactly one picture results, copies
 * it into a TakenPicture that owns its bytes. DecodeUnit reads the outcome from the decoder's own
 * fields and uses PackI420 to strip the row padding from the planes.
 */
#include "decode_harness.h"

namespace quorix::video::testing {

std::vector<std::uint8_t> PackI420(const DecoderImpl& backend, int width, int height) {
  std::vector<std::uint8_t> packed;
  const int chroma_width = ChromaWidth(width);
  const int chroma_rows = ChromaRows(height);
  packed.reserve(static_cast<std::size_t>(width) * height + 2u * chroma_width * chroma_rows);
  for (int row = 0; row < height; ++row) {
    // Rows start y_stride bytes apart, but only width bytes of each are copied; the cast widens
    // the offset before it is multiplied.
    const std::uint8_t* line =
        backend.y_plane + static_cast<std::ptrdiff_t>(row) * backend.y_stride;
    packed.insert(packed.end(), line, line + width);
  }
  for (const std::uint8_t* plane : {backend.u_plane, backend.v_plane}) {
    for (int row = 0; row < chroma_rows; ++row) {
      const std::uint8_t* line = plane + static_cast<std::ptrdiff_t>(row) * backend.uv_stride;
      packed.insert(packed.end(), line, line + chroma_width);
    }
  }
  return packed;
}

int DecodeUnit(VideoDecoder& decoder, const std::vector<std::uint8_t>& unit,
               std::vector<TakenPicture>& pictures) {
  decoder.backend->Decode(unit.data(), static_cast<std::int32_t>(unit.size()), nullptr);
  if (decoder.picture_count == 1) {
    TakenPicture picture;
    picture.width = decoder.width;
    picture.height = decoder.height;
    picture.format = decoder.pixel_format;
    // Other formats are still recorded with their size, but leave i420 empty.
    if (picture.format == PixelFormat::I420) {
      picture.i420 = PackI420(*decoder.backend, decoder.width, decoder.height);
    }
    pictures.push_back(std::move(picture));
  }
  return decoder.picture_count;
}

}  // namespace quorix::video::testing
