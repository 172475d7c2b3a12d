// The decoders this machine offers and the GPUs each can run on, as the codec and GPU enumeration
// finds them. The player core copies the public parts into QuorixPlayerVideoCodec objects; Play
// uses luid and gpu_id to pick the adapter.
//
// Ownership: the player context owns its list; each entry owns its GPU entries. Built once on the
// application's thread inside QuorixPlayer::Init and never changed afterwards, so every thread may
// read it without a lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VideoCodecGpuEntry {
  std::wstring name;              // the GPU's name as the driver reports it
  std::uint64_t luid = 0;         // adapter LUID, high part in the upper 32 bits; 0 when unknown
  std::uint8_t gpu_id[256] = {};  // device identifier (NVIDIA: the 16-byte CUDA UUID first)
  std::int32_t gpu_id_size = 0;   // valid bytes of gpu_id that Play copies: 256 or 0
};

struct VideoCodecEntry {
  std::vector<VideoCodecGpuEntry> gpus;  // in probing order
  std::string id;            // the decoder name Play accepts, e.g. "NVDEC_H264", "OpenH264"
  std::string display_name;  // text for the user, e.g. "H.264 (NVIDIA NVDEC)"
  std::string codec_name;    // "AVC" or "AV1"
  bool hardware = false;     // true for the GPU decoders
};
