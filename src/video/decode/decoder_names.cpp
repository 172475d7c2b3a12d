#include "video/decode/decoder_names.h"

#include <cstring>

namespace quorix::video {

namespace {

constexpr DecoderName kNames[] = {
    {"MFX_AV1", DecoderKind::MFX, VideoCodecType::AV1},
    {"MFX_H264", DecoderKind::MFX, VideoCodecType::H264},
    {"AMF_AV1", DecoderKind::AMF, VideoCodecType::AV1},
    {"AMF_H264", DecoderKind::AMF, VideoCodecType::H264},
    {"NVDEC_AV1", DecoderKind::NVDEC, VideoCodecType::AV1},
    {"NVDEC_H264", DecoderKind::NVDEC, VideoCodecType::H264},
    {"OpenH264", DecoderKind::OpenH264, VideoCodecType::H264},
    // Named like the GPU decoders (library, then codec) and placed after every existing name, so
    // no application's choice or list index moves.
    {"DAV1D_AV1", DecoderKind::Dav1d, VideoCodecType::AV1},
};

// strnlen is not in standard C++; a bounded scan keeps an unterminated field inside its bytes.
std::size_t BoundedLength(const char* text, std::size_t capacity) {
  std::size_t length = 0;
  while (length < capacity && text[length] != '\0') ++length;
  return length;
}

}  // namespace

std::span<const DecoderName> DecoderNames() { return kNames; }

DecoderChoice ChooseDecoder(const char* name) {
  if (name == nullptr) return {};
  const std::size_t length = BoundedLength(name, kDecoderNameCapacity);
  if (length == kDecoderNameCapacity) return {};  // no terminator within the field
  for (const DecoderName& entry : kNames) {
    if (std::strlen(entry.name) == length && std::memcmp(entry.name, name, length) == 0) {
      return {entry.kind, entry.codec};
    }
  }
  return {};
}

}  // namespace quorix::video
