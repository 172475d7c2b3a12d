// H.264 on AMD GPUs through the AMD media runtime, on a Direct3D 11 device (Windows 8 and later)
// or a Direct3D 9Ex device (Windows 7) made on the adapter whose LUID is adapter_luid. Every
// picture is copied into two packed NV12 buffers owned here (NV12 at pitch Nv12Pitch(width)).
// AV1 does not open. Linux has no Direct3D for the runtime, so Init fails there.
//
// Threads and lifetime as DecoderImpl. The picture size is fixed at Init from the SPS; the
// buffers are allocated there once and hold black (luma 16, chroma 128) until the first picture.
#pragma once

#include <cstdint>
#include <vector>

#include "video/decode/amf/amf_api.h"
#include "video/decode/amf/amf_runtime.h"
#include "video/decode/decoder_impl.h"

namespace quorix::video {

class AMFDecoder final : public DecoderImpl {
 public:
  // Loads the runtime and resolves its two entry points (see loaded()).
  AMFDecoder();
  ~AMFDecoder() override;  // Close has run; frees the runtime library
  AMFDecoder(const AMFDecoder&) = delete;
  AMFDecoder& operator=(const AMFDecoder&) = delete;

  bool loaded() const { return runtime_.loaded(); }

  // Fails (false) without a runtime, without an AMD adapter with adapter_luid, when no device
  // or component can be made, for a codec other than H.264, and for an SPS without a usable
  // size. On success width, height and NV12 have been reported.
  bool Init(DecoderCallback* callback, const CodecConfig* config) override;

  // One NAL unit with its 4-byte start code. A picture only when the component hands one out
  // for this unit; it carries the timestamp of the unit it was decoded from (the component
  // keeps each input's timestamp with its picture); its planes are cut to the SPS size.
  void Decode(const std::uint8_t* data, std::int32_t size, MediaFrame* frame) override;

  // An in-band PPS, or an SPS of the opened picture size and profile (a renumbered one), is
  // submitted as a unit of the stream, which the component reads in band. An SPS of another
  // size or profile gives false: the component and the picture buffers were made for the opened
  // one, so the caller opens the back-end afresh.
  bool FeedParameterSet(const std::uint8_t* unit, std::int32_t size) override;

  void Close() override;

 private:
  // Submits one NAL unit (4-byte start code + unit, more than the start code) as a
  // length-prefixed buffer stamped with `timestamp` (90 kHz RTP; parameter sets 0); the
  // component's answer through `result`. false when nothing was submitted (not open, no unit, no
  // buffer).
  bool Submit(const std::uint8_t* data, std::int32_t size, amf::AMF_RESULT* result,
              std::uint32_t timestamp = 0);
  bool OpenDevice();
  bool SetUpComponent(const CodecConfig& config);
  // Copies the first 2 x 2 pixels into a scratch surface on the GPU, so that the runtime has
  // finished the picture before it is converted to host memory.
  bool TouchCorner(amf::AMFSurface* output);
  // Copies one host plane into `destination` (rows of `pitch` bytes, `rows` rows), cut to both
  // the plane and the buffer. False for a plane that does not describe memory.
  static bool CopyPlane(amf::AMFPlane* plane, std::uint8_t* destination, std::int32_t pitch,
                        std::int32_t rows);

  amf::AmfRuntime runtime_;
  amf::AMFFactory* factory_ = nullptr;      // the runtime's
  amf::AMFDebug* debug_ = nullptr;          // the runtime's
  amf::AMFTrace* trace_ = nullptr;          // the runtime's
  amf::AMFContext* context_ = nullptr;      // one reference
  amf::AMFComponent* component_ = nullptr;  // one reference
  amf::amf_uint64 runtime_version_ = 0;
  bool dx11_mode_ = false;
  bool dx9_mode_ = false;
  void* d3d11_device_ = nullptr;      // ID3D11Device, one reference (Windows only)
  void* d3d9_device_ = nullptr;       // IDirect3DDevice9Ex, one reference (Windows only)
  std::int32_t width_ = 0;            // pixels, from the SPS
  std::int32_t height_ = 0;           // pixels, from the SPS
  std::uint8_t profile_[3] = {};      // the opened SPS's profile, constraint flags and level
  std::vector<std::uint8_t> luma_;    // Nv12Pitch(width) x height
  std::vector<std::uint8_t> chroma_;  // Nv12Pitch(width) x Nv12ChromaRows(height)
};

}  // namespace quorix::video
