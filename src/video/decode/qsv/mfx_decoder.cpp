#include "video/decode/qsv/mfx_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "video/decode/qsv/dxgi_adapter_list.h"
#include "video/decode/qsv/media_sdk_adapters.h"

namespace quorix::video {

namespace {

using namespace mfx;

// A dispatcher whose enumeration keeps answering with errors other than "not found" must not
// keep Init spinning; real machines have a handful of implementations.
constexpr mfxU32 kMaxImplementations = 64;
constexpr mfxU32 kSyncWaitMs = 60000;

std::uint64_t LuidFromBytes(const mfxU8 bytes[8]) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

MFXDecoder::MFXDecoder() {
  library_ = platform::DynamicLibrary::Open(kVplLibraryName);
  if (library_) {
    dispatcher_ = kVpl;
    // The dispatcher's own entry points first; the first one missing ends the resolution and no
    // other library is tried: an incomplete dispatcher is a broken installation, not an absent one.
    if (!ResolveDispatcherEntryPoints()) return;
  } else {
    library_ = platform::DynamicLibrary::Open(kMediaSdkLibraryName);
    if (!library_) return;  // dispatcher stays kNone
    dispatcher_ = kMediaSdk;
  }
  loaded_ = ResolveCommonEntryPoints();
}

MFXDecoder::~MFXDecoder() {
  // The owner closes first; repeating it keeps a forgotten Close from leaking the session.
  Close();
  api_ = EntryPoints{};
  library_.reset();
}

bool MFXDecoder::ResolveDispatcherEntryPoints() {
  platform::DynamicLibrary& lib = *library_;
  return lib.ResolveInto("MFXLoad", api_.load) && lib.ResolveInto("MFXUnload", api_.unload) &&
         lib.ResolveInto("MFXCreateConfig", api_.create_config) &&
         lib.ResolveInto("MFXSetConfigFilterProperty", api_.set_config_filter_property) &&
         lib.ResolveInto("MFXEnumImplementations", api_.enum_implementations) &&
         lib.ResolveInto("MFXCreateSession", api_.create_session) &&
         lib.ResolveInto("MFXDispReleaseImplDescription", api_.release_impl_description) &&
         lib.ResolveInto("MFXQueryAdapters", api_.query_adapters) &&
         lib.ResolveInto("MFXQueryAdaptersDecode", api_.query_adapters_decode) &&
         lib.ResolveInto("MFXQueryAdaptersNumber", api_.query_adapters_number);
}

bool MFXDecoder::ResolveCommonEntryPoints() {
  platform::DynamicLibrary& lib = *library_;
  return lib.ResolveInto("MFXInit", api_.init) && lib.ResolveInto("MFXClose", api_.close) &&
         lib.ResolveInto("MFXQueryIMPL", api_.query_impl) &&
         lib.ResolveInto("MFXQueryVersion", api_.query_version) &&
         lib.ResolveInto("MFXVideoCORE_SetHandle", api_.set_handle) &&
         lib.ResolveInto("MFXVideoDECODE_Query", api_.decode_query) &&
         lib.ResolveInto("MFXVideoDECODE_Init", api_.decode_init) &&
         lib.ResolveInto("MFXVideoDECODE_Close", api_.decode_close) &&
         lib.ResolveInto("MFXVideoDECODE_QueryIOSurf", api_.decode_query_io_surf) &&
         lib.ResolveInto("MFXVideoDECODE_GetVideoParam", api_.decode_get_video_param) &&
         lib.ResolveInto("MFXVideoDECODE_DecodeFrameAsync", api_.decode_frame_async) &&
         lib.ResolveInto("MFXVideoDECODE_DecodeHeader", api_.decode_header) &&
         lib.ResolveInto("MFXVideoCORE_SyncOperation", api_.sync_operation);
}

bool MFXDecoder::Init(DecoderCallback* callback_in, const CodecConfig* config_in) {
  if (config_in != nullptr) config = *config_in;
  callback = callback_in;
  if (codec != VideoCodecType::H264 && codec != VideoCodecType::AV1) return false;
  if (dispatcher_ == kNone || !loaded_) return false;
  if (session_ != nullptr) return false;  // opened twice without Close
  return dispatcher_ == kVpl ? OpenVplSession() : OpenMediaSdkSession();
}

bool MFXDecoder::OpenVplSession() {
  loader_ = api_.load();
  if (loader_ == nullptr) return false;
  for (mfxU32 index = 0; index < kMaxImplementations; ++index) {
    mfxHDL handle = nullptr;
    const mfxStatus found =
        api_.enum_implementations(loader_, index, MFX_IMPLCAPS_DEVICE_ID_EXTENDED, &handle);
    if (found == MFX_ERR_NOT_FOUND) return false;
    if (found != MFX_ERR_NONE || handle == nullptr) continue;
    const auto* device = static_cast<const mfxExtendedDeviceId*>(handle);
    const bool match = device->LUIDValid != 0 && LuidFromBytes(device->DeviceLUID) == adapter_luid;
    if (!match) {
      api_.release_impl_description(loader_, handle);
      continue;
    }
    const mfxStatus created = api_.create_session(loader_, index, &session_);
    api_.release_impl_description(loader_, handle);
    if (created != MFX_ERR_NONE) session_ = nullptr;
    return session_ != nullptr;
  }
  return false;
}

bool MFXDecoder::OpenMediaSdkSession() {
  // The runtime names devices by ordinal among all DXGI adapters (Intel or not); the first
  // Intel adapter with the chosen LUID decides. No DXGI (Linux) means no adapter, so no session.
  const mfxIMPL impl = MediaSdkImplementationFor(ListDxgiAdapters(UINT32_MAX), adapter_luid);
  if (impl == 0) return false;
  mfxVersion version{0, 1};
  if (api_.init(impl, &version, &session_) != MFX_ERR_NONE) session_ = nullptr;
  return session_ != nullptr;
}

void MFXDecoder::FreeBuffers() {
  bitstream_data_.reset();
  bitstream_ = mfxBitstream{};
  surfaces_.clear();
  surface_memory_.reset();
  surface_count_ = 0;
  surface_width_ = surface_height_ = 0;
  frame_bytes_ = 0;
  picture_.clear();
  picture_.shrink_to_fit();
  y_plane = uv_plane = nullptr;
}

bool MFXDecoder::SetUp(const std::uint8_t* data, std::int32_t size) {
  // The decoder is closed before its surfaces go, so the runtime never holds freed memory.
  const mfxStatus closed = api_.decode_close(session_);
  if (closed != MFX_ERR_NONE && closed != MFX_ERR_NOT_INITIALIZED) return false;
  FreeBuffers();

  params_ = mfxVideoParam{};
  params_.mfx.CodecId = codec == VideoCodecType::AV1 ? MFX_CODEC_AV1 : MFX_CODEC_AVC;
  params_.IOPattern = MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
  params_.AsyncDepth = 1;

  // The first H.264 buffer carries the parameter sets in front of the unit (the newest SPS and
  // PPS, then any other set that came in band since); all of it must fit.
  const std::uint32_t sps_size = static_cast<std::uint32_t>(config.sps_size);
  const std::uint32_t pps_size = static_cast<std::uint32_t>(config.pps_size);
  const bool h264 = codec == VideoCodecType::H264;
  const std::uint64_t prefix = h264 ? std::uint64_t{sps_size} + pps_size + in_band_.size() : 0;
  if (h264 &&
      ((sps_size != 0 && config.sps == nullptr) || (pps_size != 0 && config.pps == nullptr))) {
    return false;
  }
  if (prefix + static_cast<std::uint64_t>(size) > kBitstreamCapacity) return false;

  bitstream_data_.reset(new (std::nothrow) std::uint8_t[kBitstreamCapacity]());
  if (!bitstream_data_) return false;
  bitstream_.Data = bitstream_data_.get();
  bitstream_.MaxLength = kBitstreamCapacity;
  std::uint8_t* write = bitstream_data_.get();
  if (h264) {
    if (sps_size != 0) std::memcpy(write, config.sps, sps_size);
    write += sps_size;
    if (pps_size != 0) std::memcpy(write, config.pps, pps_size);
    write += pps_size;
    if (!in_band_.empty()) std::memcpy(write, in_band_.data(), in_band_.size());
    write += in_band_.size();
    in_band_.clear();
  }
  std::memcpy(write, data, static_cast<std::size_t>(size));
  bitstream_.DataLength = static_cast<mfxU32>(prefix) + static_cast<mfxU32>(size);

  if (api_.decode_header(session_, &bitstream_, &params_) != MFX_ERR_NONE) return false;
  // Surfaces are sized for 8-bit 4:2:0 below; any other layout would be written past them.
  if (params_.mfx.FrameInfo.FourCC != MFX_FOURCC_NV12) return false;
  if (callback != nullptr) callback->SetPixelFormat(PixelFormat::NV12);

  mfxFrameAllocRequest request{};
  if (api_.decode_query_io_surf(session_, &params_, &request) != MFX_ERR_NONE) return false;
  const std::uint32_t width = (static_cast<std::uint32_t>(request.Info.Width) + 31u) & ~31u;
  const std::uint32_t height = (static_cast<std::uint32_t>(request.Info.Height) + 31u) & ~31u;
  const std::uint32_t count = request.NumFrameSuggested;
  const mfxFrameInfo& info = params_.mfx.FrameInfo;
  if (count == 0 || count > kMaxSurfaceCount || width == 0 || height == 0 ||
      width > kMaxSurfaceDimension || height > kMaxSurfaceDimension || info.Width > width ||
      info.Height > height) {
    return false;
  }
  const std::size_t frame_bytes = static_cast<std::size_t>(width) * height * 12 / 8;
  if (std::uint64_t{count} * frame_bytes > kMaxSurfaceMemory) return false;

  surface_memory_.reset(new (std::nothrow) std::uint8_t[count * frame_bytes]());
  if (!surface_memory_) return false;
  surfaces_.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::unique_ptr<mfxFrameSurface1> surface(new (std::nothrow) mfxFrameSurface1{});
    if (!surface) return false;
    surface->Info = info;
    surface->Data.Y = surface_memory_.get() + i * frame_bytes;
    surface->Data.UV = surface->Data.Y + static_cast<std::size_t>(width) * height;
    surface->Data.V = surface->Data.UV + 1;
    surface->Data.Pitch = static_cast<mfxU16>(width);
    surface->Data.PitchHigh = static_cast<mfxU16>(width >> 16);
    surfaces_.push_back(std::move(surface));
  }
  surface_count_ = static_cast<std::uint16_t>(count);
  surface_width_ = width;
  surface_height_ = height;
  frame_bytes_ = frame_bytes;

  if (api_.decode_init(session_, &params_) != MFX_ERR_NONE) return false;

  if (info.CropH > 0 && info.CropW != 0) {
    ReportSize(info.CropW, info.CropH);
  } else {
    ReportSize(info.Width, info.Height);
  }
  initialised_ = true;
  unit_pending_ = true;
  return true;
}

void MFXDecoder::ReportSize(std::int32_t width, std::int32_t height) {
  reported_width_ = width;
  reported_height_ = height;
  if (callback == nullptr) return;
  callback->SetWidth(width);
  callback->SetHeight(height);
}

bool MFXDecoder::LoadUnit(const std::uint8_t* data, std::int32_t size) {
  const std::uint64_t total = std::uint64_t{in_band_.size()} + static_cast<std::uint64_t>(size);
  if (total > kBitstreamCapacity || !bitstream_data_) return false;
  if (!in_band_.empty()) std::memcpy(bitstream_data_.get(), in_band_.data(), in_band_.size());
  std::memcpy(bitstream_data_.get() + in_band_.size(), data, static_cast<std::size_t>(size));
  in_band_.clear();
  bitstream_.Data = bitstream_data_.get();
  bitstream_.MaxLength = kBitstreamCapacity;
  bitstream_.DataOffset = 0;
  bitstream_.DataLength = static_cast<mfxU32>(total);
  return true;
}

bool MFXDecoder::FeedParameterSet(const std::uint8_t* unit, std::int32_t size) {
  if (codec != VideoCodecType::H264 || session_ == nullptr) return false;
  if (unit == nullptr || size <= 4) return false;
  const int type = unit[4] & 0x1F;  // behind the 4-byte start code
  if (type != 7 && type != 8) return false;
  std::vector<std::uint8_t>& newest = type == 7 ? newest_sps_ : newest_pps_;
  newest.assign(unit, unit + size);
  if (type == 7) {
    config.sps = newest_sps_.data();
    config.sps_size = newest_sps_.size();
  } else {
    config.pps = newest_pps_.data();
    config.pps_size = newest_pps_.size();
  }
  if (in_band_.size() + static_cast<std::size_t>(size) > kMaxInBandBytes) {
    // No unit came to carry them: the next one sets up from the newest sets alone.
    in_band_.clear();
    initialised_ = false;
    return true;
  }
  in_band_.insert(in_band_.end(), unit, unit + size);
  return true;
}

mfxStatus MFXDecoder::DecodeLoaded(mfxFrameSurface1** out) {
  *out = nullptr;
  mfxFrameSurface1* work = nullptr;
  for (const auto& surface : surfaces_) {
    if (surface->Data.Locked == 0) {
      work = surface.get();
      break;
    }
  }
  bitstream_.DataFlag = MFX_BITSTREAM_COMPLETE_FRAME;
  sync_point_ = nullptr;
  mfxStatus status = api_.decode_frame_async(session_, &bitstream_, work, out, &sync_point_);
  if (status == MFX_ERR_MORE_DATA) {
    // A null bitstream drains: the runtime hands out the picture it holds back.
    *out = nullptr;
    status = api_.decode_frame_async(session_, nullptr, work, out, &sync_point_);
    if (status != MFX_ERR_NONE) {
      *out = nullptr;
      return status;
    }
  }
  // Warnings (positive) still carry a picture; errors do not.
  if (status < MFX_ERR_NONE || sync_point_ == nullptr) {
    *out = nullptr;
    return status;
  }
  if (api_.sync_operation(session_, sync_point_, kSyncWaitMs) != MFX_ERR_NONE) *out = nullptr;
  return status;
}

void MFXDecoder::HandOn(const mfxFrameSurface1* surface) {
  // Only our own surfaces are read, and through the layout we gave them, not through plane
  // pointers the runtime could have rewritten.
  std::size_t index = surfaces_.size();
  for (std::size_t i = 0; i < surfaces_.size(); ++i) {
    if (surfaces_[i].get() == surface) index = i;
  }
  if (index == surfaces_.size()) return;

  // The visible rectangle of this picture; a runtime that leaves the crop empty means the whole
  // coded size. It must lie inside the allocation.
  const mfxFrameInfo& info = surface->Info;
  std::uint32_t crop_x = info.CropX, crop_y = info.CropY;
  std::uint32_t width = info.CropW, height = info.CropH;
  if (width == 0 || height == 0) {
    crop_x = crop_y = 0;
    width = info.Width;
    height = info.Height;
  }
  if (width == 0 || height == 0 || crop_x + width > surface_width_ ||
      crop_y + height > surface_height_) {
    return;
  }

  std::uint8_t* base_y = surface_memory_.get() + index * frame_bytes_;
  std::uint8_t* base_uv = base_y + static_cast<std::size_t>(surface_width_) * surface_height_;
  const std::int32_t w = static_cast<std::int32_t>(width);
  const std::int32_t h = static_cast<std::int32_t>(height);
  const std::size_t pitch = static_cast<std::size_t>(Nv12Pitch(w));
  if (crop_x == 0 && crop_y == 0 && pitch == surface_width_) {
    y_plane = base_y;
    uv_plane = base_uv;
  } else {
    // Repack to the hand-off's pitch. Chroma pairs start at even luma columns and rows.
    const std::size_t chroma_rows = static_cast<std::size_t>(Nv12ChromaRows(h));
    picture_.assign(pitch * static_cast<std::size_t>(h) + pitch * chroma_rows, 0);
    const std::size_t luma_copy = std::min<std::size_t>(pitch, surface_width_ - crop_x);
    for (std::size_t row = 0; row < static_cast<std::size_t>(h); ++row) {
      std::memcpy(picture_.data() + row * pitch, base_y + (crop_y + row) * surface_width_ + crop_x,
                  luma_copy);
    }
    std::uint8_t* uv_out = picture_.data() + pitch * static_cast<std::size_t>(h);
    const std::size_t uv_x = crop_x & ~1u;
    const std::size_t uv_copy = std::min<std::size_t>(pitch, surface_width_ - uv_x);
    for (std::size_t row = 0; row < chroma_rows; ++row) {
      std::memcpy(uv_out + row * pitch, base_uv + (crop_y / 2 + row) * surface_width_ + uv_x,
                  uv_copy);
    }
    y_plane = picture_.data();
    uv_plane = uv_out;
  }
  if (w != reported_width_ || h != reported_height_) ReportSize(w, h);
  picture_timestamp = static_cast<std::uint32_t>(surface->Data.TimeStamp);
  if (callback != nullptr) callback->OnPictureReady();
}

void MFXDecoder::Decode(const std::uint8_t* data, std::int32_t size, MediaFrame* frame) {
  if (callback != nullptr) callback->OnInputSubmitted();
  if (codec != VideoCodecType::H264 && codec != VideoCodecType::AV1) return;
  if (dispatcher_ == kNone || !loaded_ || session_ == nullptr) return;
  // A unit that cannot fit the bitstream buffer is refused whole: a truncated unit would decode
  // into a broken picture and could leave the runtime mid-unit for the next one.
  if (data == nullptr || size <= 0 || static_cast<std::uint32_t>(size) > kBitstreamCapacity) return;

  // Two rounds at most: the second only after the runtime reported that the stream's parameters
  // no longer fit the decoder, to set it up again from this very unit.
  for (int round = 0; round < 2; ++round) {
    if (!initialised_ && !SetUp(data, size)) return;
    if (unit_pending_) {
      unit_pending_ = false;
    } else if (!LoadUnit(data, size)) {
      return;
    }
    // The runtime carries the bitstream's timestamp to the surface of the picture it starts.
    bitstream_.TimeStamp = frame != nullptr ? frame->rtp_timestamp : 0u;
    mfxFrameSurface1* out = nullptr;
    const mfxStatus status = DecodeLoaded(&out);
    if (status == MFX_ERR_INCOMPATIBLE_VIDEO_PARAM && round == 0) {
      initialised_ = false;
      continue;
    }
    if (out != nullptr) HandOn(out);
    return;
  }
}

void MFXDecoder::Close() {
  dispatcher_ = kNone;
  // The runtime lets go of the surfaces before their memory is freed.
  if (session_ != nullptr) {
    api_.decode_close(session_);
    api_.close(session_);
    session_ = nullptr;
  }
  FreeBuffers();
  if (loader_ != nullptr) {
    api_.unload(loader_);
    loader_ = nullptr;
  }
  initialised_ = false;
  unit_pending_ = false;
  in_band_.clear();
  sync_point_ = nullptr;
  reported_width_ = reported_height_ = 0;
}

}  // namespace quorix::video
