#include "video/decode/dav1d/dav1d_decoder.h"

#include <dav1d/dav1d.h>

#include <climits>
#include <cstring>

namespace quorix::video {

namespace {

// dav1d's result for "take a picture first" (send) or "nothing to take" (get).
constexpr int kAgain = DAV1D_ERR(EAGAIN);
// Bounds the send/take exchange of one unit: with a frame delay of 1 a unit needs one send and
// gives at most one picture, so these are never reached by a working stream; they keep a
// misbehaving one from spinning.
constexpr int kMaxSendAttempts = 4;
constexpr int kMaxPicturesPerUnit = 4;

StreamRefusal RefusalOf(int high_bit_depth, Dav1dPixelLayout layout) {
  if (high_bit_depth != 0) return StreamRefusal::HighBitDepth;
  switch (layout) {
    case DAV1D_PIXEL_LAYOUT_I420:
      return StreamRefusal::None;
    case DAV1D_PIXEL_LAYOUT_I444:
      return StreamRefusal::Chroma444;
    case DAV1D_PIXEL_LAYOUT_I422:
      return StreamRefusal::Chroma422;
    case DAV1D_PIXEL_LAYOUT_I400:
      return StreamRefusal::Monochrome;
  }
  return StreamRefusal::Chroma444;  // no other layout exists; refuse rather than guess
}

}  // namespace

Dav1dDecoder::Dav1dDecoder() : held_(new Dav1dPicture{}) {}

Dav1dDecoder::~Dav1dDecoder() {
  // Close is the owner's duty; repeating it here keeps a forgotten Close from leaking dav1d's
  // threads and buffers.
  Close();
}

bool Dav1dDecoder::Init(DecoderCallback* callback_in, const CodecConfig* config_in) {
  callback = callback_in;
  if (context_ != nullptr) return false;  // opened twice without Close
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads = kThreads;
  settings.max_frame_delay = kMaxFrameDelay;
  settings.frame_size_limit = kMaxFramePixels;
  // The highest spatial layer only: one picture per temporal unit.
  settings.all_layers = 0;
  // dav1d logs to stderr by default; the player keeps no log.
  settings.logger.cookie = nullptr;
  settings.logger.callback = nullptr;
  if (dav1d_open(&context_, &settings) != 0 || context_ == nullptr) {
    context_ = nullptr;
    return false;
  }
  if (config_in != nullptr && config_in->av1_sequence_header != nullptr &&
      config_in->av1_sequence_header_size > 0) {
    CheckSequence(config_in->av1_sequence_header,
                  static_cast<std::size_t>(config_in->av1_sequence_header_size));
  }
  return true;
}

StreamRefusal Dav1dDecoder::CheckSequence(const std::uint8_t* data, std::size_t size) {
  Dav1dSequenceHeader header;
  // Reads the OBU headers of the unit and parses the last sequence header among them; anything
  // else (no sequence header, a broken one) leaves the verdict as it was, and dav1d itself then
  // decides whether the unit decodes.
  if (dav1d_parse_sequence_header(&header, data, size) == 0) {
    Refuse(RefusalOf(header.hbd, header.layout));
  }
  return refusal_;
}

void Dav1dDecoder::Refuse(StreamRefusal refusal) {
  if (refusal == refusal_) return;
  refusal_ = refusal;
  if (callback != nullptr) callback->OnStreamRefused(refusal);
}

void Dav1dDecoder::Decode(const std::uint8_t* data, std::int32_t size, MediaFrame* frame) {
  if (callback != nullptr) callback->OnInputSubmitted();
  // The planes of the previous picture are valid only until this call.
  ReleaseHeldPicture();
  if (context_ == nullptr || data == nullptr || size <= 0) return;
  if (CheckSequence(data, static_cast<std::size_t>(size)) != StreamRefusal::None) return;

  // The unit's bytes are the caller's only during this call, and dav1d may keep a reference to
  // its input until the frame is done: it gets a copy of its own.
  Dav1dData input{};
  std::uint8_t* copy = dav1d_data_create(&input, static_cast<std::size_t>(size));
  if (copy == nullptr) return;
  std::memcpy(copy, data, static_cast<std::size_t>(size));
  // dav1d hands the input's timestamp on with the picture made from it.
  input.m.timestamp = frame != nullptr ? frame->rtp_timestamp : 0;

  Dav1dPicture picture{};
  int pictures = 0;
  for (int attempt = 0; attempt < kMaxSendAttempts && input.sz > 0; ++attempt) {
    const int sent = dav1d_send_data(context_, &input);
    if (sent != 0 && sent != kAgain) break;  // corrupt data: the unit is dropped below
    // Either consumed, or dav1d wants a picture taken before it takes more.
    while (pictures < kMaxPicturesPerUnit && dav1d_get_picture(context_, &picture) == 0) {
      ++pictures;
      TakePicture(picture);
    }
    if (sent == kAgain && pictures == 0) break;  // nothing to make room with
  }
  // Whatever dav1d did not take (an error or a full queue) is released here.
  if (input.sz > 0 || input.ref != nullptr) dav1d_data_unref(&input);
}

void Dav1dDecoder::TakePicture(Dav1dPicture& picture) {
  // Only the newest picture of a call is kept: OnPictureReady counts every one, and a call with
  // more than one is not shown (picture_count must be exactly 1).
  ReleaseHeldPicture();
  const StreamRefusal refusal = RefusalOf(picture.p.bpc != 8 ? 1 : 0, picture.p.layout);
  const int width = picture.p.w;
  const int height = picture.p.h;
  // The consumer reads width x height luma and ChromaWidth x ChromaRows chroma samples at the
  // given strides, which must fit the 32-bit stride members.
  const bool readable = width > 0 && height > 0 && picture.data[0] != nullptr &&
                        picture.data[1] != nullptr && picture.data[2] != nullptr &&
                        picture.stride[0] >= width && picture.stride[1] >= ChromaWidth(width) &&
                        picture.stride[0] <= INT32_MAX && picture.stride[1] <= INT32_MAX;
  if (refusal != StreamRefusal::None || !readable) {
    if (refusal != StreamRefusal::None) Refuse(refusal);
    dav1d_picture_unref(&picture);
    return;
  }
  *held_ = picture;  // the reference moves into held_
  picture = Dav1dPicture{};

  if (width != reported_width_ || height != reported_height_) {
    if (callback != nullptr) {
      callback->SetPixelFormat(PixelFormat::I420);
      callback->SetWidth(width);
      callback->SetHeight(height);
    }
    reported_width_ = width;
    reported_height_ = height;
  }
  y_plane = static_cast<std::uint8_t*>(held_->data[0]);
  u_plane = static_cast<std::uint8_t*>(held_->data[1]);
  v_plane = static_cast<std::uint8_t*>(held_->data[2]);
  y_stride = static_cast<std::int32_t>(held_->stride[0]);
  uv_stride = static_cast<std::int32_t>(held_->stride[1]);
  picture_timestamp = static_cast<std::uint32_t>(held_->m.timestamp);
  if (callback != nullptr) callback->OnPictureReady();
}

void Dav1dDecoder::ReleaseHeldPicture() {
  if (held_ && held_->ref != nullptr) dav1d_picture_unref(held_.get());
  y_plane = u_plane = v_plane = nullptr;
  y_stride = uv_stride = 0;
  picture_timestamp = 0;
}

void Dav1dDecoder::Close() {
  ReleaseHeldPicture();
  // Joins dav1d's worker threads and frees every buffer.
  if (context_ != nullptr) dav1d_close(&context_);
  context_ = nullptr;
  refusal_ = StreamRefusal::None;
  reported_width_ = 0;
  reported_height_ = 0;
}

}  // namespace quorix::video
