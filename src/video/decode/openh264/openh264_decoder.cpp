#include "video/decode/openh264/openh264_decoder.h"

#include <wels/codec_api.h>

#include <climits>

namespace quorix::video {

namespace {

// The library's identifier of planar 4:2:0 output (EVideoFormatType::videoFormatI420).
constexpr int kLibraryI420 = 23;

}  // namespace

OpenH264Decoder::~OpenH264Decoder() {
  // Close is the owner's duty; repeating it here keeps a forgotten Close from leaking the
  // library object.
  Close();
}

bool OpenH264Decoder::Init(DecoderCallback* callback_in, const CodecConfig* config_in) {
  callback = callback_in;
  if (decoder_ != nullptr) return false;  // opened twice without Close
  if (WelsCreateDecoder(&decoder_) != 0 || decoder_ == nullptr) {
    decoder_ = nullptr;
    return false;
  }
  // The library writes its trace to stderr by default; the player keeps no log.
  int trace_level = WELS_LOG_QUIET;
  decoder_->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace_level);

  SDecodingParam param{};
  param.uiTargetDqLayer = 255;
  param.eEcActiveIdc = ERROR_CON_SLICE_COPY;
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  if (decoder_->Initialize(&param) != 0) return false;

  if (config_in != nullptr) {
    Feed(config_in->sps, config_in->sps_size);
    Feed(config_in->pps, config_in->pps_size);
  }
  return true;
}

bool OpenH264Decoder::Feed(const std::uint8_t* bytes, std::uint64_t size) {
  // Only the low 32 bits of a configured size carry meaning.
  const std::uint32_t length = static_cast<std::uint32_t>(size);
  if (decoder_ == nullptr) return false;
  if (bytes == nullptr || length == 0 || length > static_cast<std::uint32_t>(INT_MAX)) return true;
  SBufferInfo info{};
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  decoder_->DecodeFrameNoDelay(bytes, static_cast<int>(length), planes, &info);
  return true;
}

bool OpenH264Decoder::FeedParameterSet(const std::uint8_t* unit, std::int32_t size) {
  if (size < 0) return decoder_ != nullptr;
  return Feed(unit, static_cast<std::uint64_t>(size));
}

void OpenH264Decoder::Decode(const std::uint8_t* data, std::int32_t size, MediaFrame* frame) {
  if (callback != nullptr) callback->OnInputSubmitted();
  if (decoder_ == nullptr || data == nullptr || size <= 0) return;

  SBufferInfo info{};
  // The library keeps the input's timestamp with the picture it starts and reports it with that
  // picture when it comes out, reordered or drained.
  info.uiInBsTimeStamp = frame != nullptr ? frame->rtp_timestamp : 0u;
  decoder_->DecodeFrameNoDelay(data, size, out_planes, &info);
  HandOn(info);
}

bool OpenH264Decoder::Drain() {
  if (callback != nullptr) callback->OnInputSubmitted();
  if (decoder_ == nullptr) return false;
  SBufferInfo info{};
  decoder_->FlushFrame(out_planes, &info);
  return HandOn(info);
}

bool OpenH264Decoder::HandOn(const TagBufferInfo& info) {
  if (info.iBufferStatus != 1) return false;

  const SSysMEMBuffer& picture = info.UsrData.sSystemBuffer;
  // The consumer reads width x height luma and ChromaWidth x ChromaRows chroma samples at the
  // given strides; a picture whose description would send those reads outside its planes, or
  // that is not I420, is not handed on.
  if (picture.iFormat != kLibraryI420 || picture.iWidth <= 0 || picture.iHeight <= 0 ||
      picture.iStride[0] < picture.iWidth || picture.iStride[1] < ChromaWidth(picture.iWidth) ||
      out_planes[0] == nullptr || out_planes[1] == nullptr || out_planes[2] == nullptr) {
    return false;
  }

  if (!size_reported_ || picture.iWidth != reported_width_ || picture.iHeight != reported_height_) {
    if (callback != nullptr) {
      callback->SetPixelFormat(PixelFormat::I420);
      callback->SetWidth(picture.iWidth);
      callback->SetHeight(picture.iHeight);
    }
    size_reported_ = true;
    reported_width_ = picture.iWidth;
    reported_height_ = picture.iHeight;
  }

  y_plane = out_planes[0];
  u_plane = out_planes[1];
  v_plane = out_planes[2];
  y_stride = picture.iStride[0];
  uv_stride = picture.iStride[1];
  picture_timestamp = static_cast<std::uint32_t>(info.uiOutYuvTimeStamp);
  if (callback != nullptr) callback->OnPictureReady();
  return true;
}

void OpenH264Decoder::Close() {
  if (decoder_ != nullptr) {
    decoder_->Uninitialize();
    WelsDestroyDecoder(decoder_);
    decoder_ = nullptr;
  }
  size_reported_ = false;
  reported_width_ = 0;
  reported_height_ = 0;
  // The planes pointed into the library's buffers, which are gone now.
  y_plane = u_plane = v_plane = nullptr;
  out_planes[0] = out_planes[1] = out_planes[2] = nullptr;
  y_stride = uv_stride = 0;
  picture_timestamp = 0;
}

}  // namespace quorix::video
