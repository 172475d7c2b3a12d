#include "video/decode/video_decoder.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "video/decode/amf/amf_decoder.h"
#include "video/decode/bitstream/av1_obu_types.h"
#include "video/decode/bitstream/h264_nal_types.h"
#include "video/decode/decoder_names.h"
#include "video/decode/nvdec/nvidia_decoder.h"
#include "video/decode/openh264/openh264_decoder.h"
#include "video/decode/qsv/mfx_decoder.h"
#if defined(QUORIX_HAVE_DAV1D)
#include "video/decode/dav1d/dav1d_decoder.h"
#endif

namespace quorix::video {

namespace {

// A kind whose back-end is not in this build gives none, which CreateBackend reports as a plain
// failure (no video, audio unaffected).
std::unique_ptr<DecoderImpl> MakeBackend(DecoderKind kind) {
  switch (kind) {
    case DecoderKind::OpenH264:
      return std::unique_ptr<DecoderImpl>(new (std::nothrow) OpenH264Decoder());
    case DecoderKind::Dav1d:
#if defined(QUORIX_HAVE_DAV1D)
      return std::unique_ptr<DecoderImpl>(new (std::nothrow) Dav1dDecoder());
#else
      break;
#endif
    case DecoderKind::AMF:
      return std::unique_ptr<DecoderImpl>(new (std::nothrow) AMFDecoder());
    case DecoderKind::MFX:
      return std::unique_ptr<DecoderImpl>(new (std::nothrow) MFXDecoder());
    case DecoderKind::NVDEC:
      return std::unique_ptr<DecoderImpl>(new (std::nothrow) NvidiaDecoder());
    case DecoderKind::None:
      break;
  }
  return nullptr;
}

bool IsGpuKind(DecoderKind kind) {
  return kind == DecoderKind::AMF || kind == DecoderKind::MFX || kind == DecoderKind::NVDEC;
}

DecoderKind SoftwareKindFor(VideoCodecType codec) {
  switch (codec) {
    case VideoCodecType::H264:
      return DecoderKind::OpenH264;
    case VideoCodecType::AV1:
#if defined(QUORIX_HAVE_DAV1D)
      return DecoderKind::Dav1d;
#else
      break;
#endif
    case VideoCodecType::None:
      break;
  }
  return DecoderKind::None;
}

// A unit a decoder can start from: an IDR slice, or a temporal unit that opens with a sequence
// header (the reception marks both). Without a record nothing is known: it is taken.
bool IsKeyUnit(const MediaFrame* frame, VideoCodecType codec) {
  if (frame == nullptr) return true;
  if (codec == VideoCodecType::H264) return frame->nal_type == kH264NalIdrSlice;
  if (codec == VideoCodecType::AV1) return frame->obu_type == kAv1ObuSequenceHeader;
  return true;
}

const char* NameOf(DecoderKind kind, VideoCodecType codec) {
  for (const DecoderName& entry : DecoderNames()) {
    if (entry.kind == kind && entry.codec == codec) return entry.name;
  }
  return "?";
}

}  // namespace

const char* RefusalText(StreamRefusal refusal) {
  switch (refusal) {
    case StreamRefusal::None:
      return "";
    case StreamRefusal::HighBitDepth:
      return "10-bit or 12-bit";
    case StreamRefusal::Chroma444:
      return "4:4:4";
    case StreamRefusal::Chroma422:
      return "4:2:2";
    case StreamRefusal::Monochrome:
      return "monochrome";
  }
  return "unsupported format";
}

VideoDecoder::~VideoDecoder() { DestroyBackend(); }

bool VideoDecoder::Open(DecoderKind backend_kind) {
  backend = MakeBackend(backend_kind);
  open_kind_ = backend_kind;
  if (!backend) return false;
  backend->gpu_id = gpu_id;
  backend->adapter_luid = adapter_luid;
  backend->codec = codec;
  const CodecConfig config_copy = config;
  if (backend->Init(this, &config_copy)) return true;
  backend->Close();
  return false;
}

bool VideoDecoder::CreateBackend() {
  // A left-over back-end means the stop routine was skipped; closing it here keeps one decoder
  // per player instead of leaking or double-opening.
  DestroyBackend();
  return Open(kind);
}

bool VideoDecoder::OpenForSession() {
  DestroyBackend();
  units_without_picture_ = 0;
  awaiting_key_unit_ = false;
  refusal_.store(StreamRefusal::None, std::memory_order_relaxed);
  fallen_back_from_.store(DecoderKind::None, std::memory_order_relaxed);
  if (!IsGpuKind(kind)) {
    // A choice of its own: a GPU choice after it is tried afresh.
    failed_kind_ = DecoderKind::None;
    failed_codec_ = VideoCodecType::None;
    return CreateBackend();
  }

  // The same choice failed before: straight to the software decoder, reported as before.
  if (kind == failed_kind_ && codec == failed_codec_) {
    if (!Open(SoftwareKindFor(codec))) return false;
    fallen_back_codec_.store(codec, std::memory_order_relaxed);
    fallen_back_from_.store(kind, std::memory_order_relaxed);
    return true;
  }
  failed_kind_ = DecoderKind::None;
  failed_codec_ = VideoCodecType::None;
  if (CreateBackend()) return true;
  return FallBack();
}

bool VideoDecoder::FallBack() {
  const DecoderKind software = SoftwareKindFor(codec);
  if (software == DecoderKind::None) return false;
  DestroyBackend();
  failed_kind_ = kind;
  failed_codec_ = codec;
  fallen_back_codec_.store(codec, std::memory_order_relaxed);
  fallen_back_from_.store(kind, std::memory_order_relaxed);
  fallback_count_.fetch_add(1, std::memory_order_relaxed);
  units_without_picture_ = 0;
  // The GPU back-end's size and format do not describe the software decoder's pictures.
  width = 0;
  height = 0;
  pixel_format = PixelFormat::NV12;
  return Open(software);
}

void VideoDecoder::Decode(const std::uint8_t* data, std::int32_t size, MediaFrame* frame) {
  picture_count = 0;
  if (!backend) return;
  if (awaiting_key_unit_) {
    if (!IsKeyUnit(frame, codec)) return;
    awaiting_key_unit_ = false;
  }
  backend->Decode(data, size, frame);
  if (!IsGpuKind(open_kind_)) return;
  if (picture_count > 0) {
    units_without_picture_ = 0;
    return;
  }
  if (++units_without_picture_ < kFallbackRun) return;
  // The software decoder starts at the next key unit; what it would make of the units before
  // it (references it never saw) is not worth showing.
  if (FallBack()) awaiting_key_unit_ = true;
}

bool VideoDecoder::Drain() {
  picture_count = 0;
  if (!backend || awaiting_key_unit_) return false;
  return backend->Drain() && picture_count == 1;
}

std::size_t VideoDecoder::FormatNote(char* text, std::size_t capacity) const {
  // Only the published atomics are read: the network thread may be selecting the next choice.
  const DecoderKind failed = fallen_back_from();
  const VideoCodecType failed_codec = fallen_back_codec_.load(std::memory_order_relaxed);
  const StreamRefusal refused = refusal();
  const char* software = NameOf(SoftwareKindFor(failed_codec), failed_codec);
  int length = 0;
  if (failed != DecoderKind::None && refused != StreamRefusal::None) {
    length = std::snprintf(text, capacity, "%s after %s failed; not decoded: %s", software,
                           NameOf(failed, failed_codec), RefusalText(refused));
  } else if (failed != DecoderKind::None) {
    length =
        std::snprintf(text, capacity, "%s after %s failed", software, NameOf(failed, failed_codec));
  } else if (refused != StreamRefusal::None) {
    length = std::snprintf(text, capacity, "not decoded: %s", RefusalText(refused));
  } else if (capacity > 0) {
    text[0] = '\0';
  }
  return length > 0 ? static_cast<std::size_t>(length) : 0;
}

void VideoDecoder::Select(const DecoderSelection& selection) {
  kind = selection.kind;
  codec = selection.codec;
  if (!selection.has_gpu) return;
  adapter_luid = selection.adapter_luid;
  const std::size_t n = std::min(selection.gpu_id_size, gpu_id.size());
  std::copy_n(selection.gpu_id.begin(), n, gpu_id.begin());
}

void VideoDecoder::DestroyBackend() {
  if (!backend) return;
  backend->Close();
  backend.reset();
}

}  // namespace quorix::video
