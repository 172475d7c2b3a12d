// Which video decoders this machine can run, and on which GPUs. Probed once per player on the
// application's thread inside QuorixPlayer::Init: every vendor runtime, session, context and
// device opened here is closed again before the call returns. Nothing is decoded and nothing is
// reported; a runtime that is missing or fails only leaves its entries out.
#pragma once

#include <vector>

#include "video/decode/video_codec_entry.h"

namespace quorix::video {

// Appends to `entries`, in this order and each only when it has at least one GPU: "MFX_AV1",
// "MFX_H264", "AMF_AV1", "AMF_H264", "NVDEC_AV1", "NVDEC_H264"; then always "OpenH264" and, in a
// build with the software AV1 decoder, "DAV1D_AV1" (both without GPUs, not hardware).
void EnumerateDecoders(std::vector<VideoCodecEntry>* entries);

// The vendor sections EnumerateDecoders runs, in its order. Each appends its vendor's AV1 entry
// and then its H.264 entry, each only when it found at least one GPU for it.
void EnumerateIntelDecoders(std::vector<VideoCodecEntry>* entries);
void EnumerateAmdDecoders(std::vector<VideoCodecEntry>* entries);
void EnumerateNvidiaDecoders(std::vector<VideoCodecEntry>* entries);

}  // namespace quorix::video
