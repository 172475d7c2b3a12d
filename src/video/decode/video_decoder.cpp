#include "video/decode/video_decoder.h"

#include <algorithm>
#include <new>

#include "video/decode/amf/amf_decoder.h"
#include "video/decode/nvdec/nvidia_decoder.h"
#include "video/decode/openh264/openh264_decoder.h"
#include "video/decode/qsv/mfx_decoder.h"

namespace quorix::video {

namespace {

// A kind whose back-end is not in this build gives none, which CreateBackend reports as a plain
// failure (no video, audio unaffected).
std::unique_ptr<DecoderImpl> MakeBackend(DecoderKind kind) {
  switch (kind) {
    case DecoderKind::OpenH264:
      return std::unique_ptr<DecoderImpl>(new (std::nothrow) OpenH264Decoder());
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

}  // namespace

VideoDecoder::~VideoDecoder() { DestroyBackend(); }

bool VideoDecoder::CreateBackend() {
  // A left-over back-end means the stop routine was skipped; closing it here keeps one decoder
  // per player instead of leaking or double-opening.
  DestroyBackend();
  backend = MakeBackend(kind);
  if (!backend) return false;
  backend->gpu_id = gpu_id;
  backend->adapter_luid = adapter_luid;
  backend->codec = codec;
  const CodecConfig config_copy = config;
  if (backend->Init(this, &config_copy)) return true;
  backend->Close();
  return false;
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
