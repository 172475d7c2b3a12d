#include "video/present/frame_presenter.h"

#include <mutex>

#include "video/decode/bitstream/h264_nal_types.h"

namespace quorix::video {

bool FramePresenter::Open(VideoCodecType codec, const CodecConfig& config) {
  decoder_.config = config;
  parameter_sets_.Clear();
  if (codec == VideoCodecType::H264) {
    parameter_sets_.Offer(config.sps, static_cast<std::size_t>(config.sps_size), false);
    parameter_sets_.Offer(config.pps, static_cast<std::size_t>(config.pps_size), false);
  }
  return OpenBackend();
}

void FramePresenter::ZeroCounts() {
  decoded_frames_.store(0, std::memory_order_relaxed);
  frame_counter_.store(0, std::memory_order_relaxed);
}

PictureFigures FramePresenter::Picture() const {
  const std::uint32_t round = picture_round_.load(std::memory_order_acquire);
  std::lock_guard<platform::Mutex> guard(picture_lock_);
  return picture_.round == round ? picture_.figures : PictureFigures{};
}

void FramePresenter::StorePicture(PixelFormat format, std::int32_t width, std::int32_t height) {
  const std::uint32_t round = picture_round_.load(std::memory_order_acquire);
  std::lock_guard<platform::Mutex> guard(picture_lock_);
  if (picture_.round != round) picture_ = RoundPicture{round, PictureFigures{}};
  picture_.figures.pixel_format = format;
  picture_.figures.width = width;
  picture_.figures.height = height;
}

void FramePresenter::StoreDisplay(std::int32_t width, std::int32_t height) {
  const std::uint32_t round = picture_round_.load(std::memory_order_acquire);
  std::lock_guard<platform::Mutex> guard(picture_lock_);
  if (picture_.round != round) picture_ = RoundPicture{round, PictureFigures{}};
  picture_.figures.display_width = width;
  picture_.figures.display_height = height;
}

bool FramePresenter::OpenBackend() {
  if (!backend_factory_) return decoder_.OpenForSession();
  decoder_.DestroyBackend();
  std::unique_ptr<DecoderImpl> backend = backend_factory_();
  if (!backend) return false;
  backend->gpu_id = decoder_.gpu_id;
  backend->adapter_luid = decoder_.adapter_luid;
  backend->codec = decoder_.codec;
  decoder_.backend = std::move(backend);
  const CodecConfig config_copy = decoder_.config;
  if (decoder_.backend->Init(&decoder_, &config_copy)) return true;
  decoder_.backend->Close();
  return false;
}

void FramePresenter::AcceptParameterSet(const MediaFrame& frame) {
  if (frame.data == nullptr || frame.size <= 0) return;
  parameter_sets_.Offer(frame.data.get(), static_cast<std::size_t>(frame.size));
}

void FramePresenter::ApplyParameterSets() {
  const std::vector<std::vector<std::uint8_t>> pending = parameter_sets_.TakePending();
  DecoderImpl* backend = decoder_.backend.get();
  if (backend == nullptr) return;  // nothing open to reconfigure (its opening failed)
  bool in_band = true;
  for (const std::vector<std::uint8_t>& unit : pending) {
    if (!backend->FeedParameterSet(unit.data(), static_cast<std::int32_t>(unit.size()))) {
      in_band = false;
      break;
    }
  }
  if (in_band) return;
  // Opened afresh with the newest sets; the back-end reports the new size with its first picture.
  reopened_sps_ = parameter_sets_.newest_sps();
  reopened_pps_ = parameter_sets_.newest_pps();
  CodecConfig config;
  config.sps = reopened_sps_.empty() ? nullptr : reopened_sps_.data();
  config.sps_size = reopened_sps_.size();
  config.pps = reopened_pps_.empty() ? nullptr : reopened_pps_.data();
  config.pps_size = reopened_pps_.size();
  decoder_.config = config;
  if (!OpenBackend()) {
    decoder_.DestroyBackend();
    return;
  }
  // The new back-end holds these two sets only: any other that comes again (a seek back to a
  // group of pictures with sets of their own) is new to it.
  parameter_sets_.Clear();
  parameter_sets_.Offer(reopened_sps_.data(), reopened_sps_.size(), false);
  parameter_sets_.Offer(reopened_pps_.data(), reopened_pps_.size(), false);
}

void FramePresenter::Present(MediaFrame* frame, VideoCodecType codec, bool draw,
                             VideoSurface* target, const Orientation& orientation) {
  if (Decode(frame, codec)) ShowDecodedPicture(draw, target, orientation);
}

bool FramePresenter::Decode(MediaFrame* frame, VideoCodecType codec) {
  const bool h264 = codec == VideoCodecType::H264;
  if (h264 && (frame->nal_type == kH264NalSps || frame->nal_type == kH264NalPps)) {
    AcceptParameterSet(*frame);
    return false;
  }
  if (h264 && frame->nal_type != kH264NalNonIdrSlice && frame->nal_type != kH264NalIdrSlice) {
    return false;
  }
  // The frame rate counts pictures: the slices of one picture share its timestamp.
  if (!counted_any_ || frame->rtp_timestamp != counted_timestamp_) {
    frame_counter_.fetch_add(1, std::memory_order_relaxed);
    counted_any_ = true;
    counted_timestamp_ = frame->rtp_timestamp;
  }
  decoded_frames_.fetch_add(1, std::memory_order_relaxed);
  if (h264 && parameter_sets_.HasPending()) ApplyParameterSets();
  if (!decoder_.backend) return false;
  // Through the front, which may replace a failing GPU back-end: the back-end is read after.
  decoder_.Decode(frame->data.get(), frame->size, frame);
  return decoder_.backend != nullptr && decoder_.picture_count == 1;
}

void FramePresenter::Drain(VideoSurface* target, const Orientation& orientation) {
  while (decoder_.Drain()) ShowDecodedPicture(true, target, orientation);
}

void FramePresenter::ShowDecodedPicture(bool draw, VideoSurface* target,
                                        const Orientation& orientation) {
  DecoderImpl* backend = decoder_.backend.get();
  if (backend == nullptr || decoder_.picture_count != 1) return;

  const PixelFormat format = decoder_.pixel_format;
  const std::int32_t width = decoder_.width;
  const std::int32_t height = decoder_.height;
  StorePicture(format, width, height);
  if (!draw || target == nullptr) return;

  VideoSurface& surface = *target;
  // The surface is created lazily and re-created on any change of format, size or orientation.
  if (surface.pixel_format != format || surface.picture_width != width ||
      surface.picture_height != height || !(surface.orientation == orientation)) {
    surface.pixel_format = format;
    surface.picture_width = width;
    surface.picture_height = height;
    surface.orientation = orientation;
    // What Prepare made for the window stays; only the picture's objects are made again.
    surface.ReleasePicture();
    surface.Init();
  }
  if (!surface.initialised) return;

  if (format == PixelFormat::NV12) {
    surface.UploadNV12(backend->y_plane, backend->uv_plane);
  } else if (format == PixelFormat::I420) {
    surface.UploadI420(backend->y_plane, backend->u_plane, backend->v_plane, backend->y_stride,
                       backend->uv_stride);
  }
  std::int32_t display_width = 0, display_height = 0;
  surface.ComputeViewport(&display_width, &display_height);
  const bool drawn = surface.Draw();
  // A surface that follows its window may have recomputed the rectangle for a new window size.
  if (drawn && surface.viewport.width > 0) {
    display_width = surface.viewport.width;
    display_height = surface.viewport.height;
  }
  StoreDisplay(display_width, display_height);
  if (!drawn) {
    // A lost device or an occluded window: start from a fresh surface for the next picture.
    surface.Release();
    surface.Init();
  }
}

}  // namespace quorix::video
