/*
 * Builds a four-second clip without any files: 100 drawn pictures are encoded with OpenH264 and a
 * beeping tone with libopus. Both results go to MakeClip as byte streams, so the demo takes the
 * same parsing path as clips loaded from disk. The two tracks are equally long, 100 / 25 s and 200
 * * 960 / 48000 s, so the sound has no gap where the clip loops.
 */
#include "demo_clip.h"

#include <cmath>
#include <vector>

#include <opus/opus.h>
#include <wels/codec_api.h>

namespace quorix::service {
namespace {

constexpr int kWidth = 320, kHeight = 180, kFps = 25, kFrames = 4 * kFps;
// 960 samples per channel are 20 ms at 48 kHz. Opus accepts only certain frame lengths, so this
// cannot be set freely.
constexpr int kSampleRate = 48000, kChannels = 2, kPacketSamples = 960;

// A gradient background with a bright square that crosses the picture once per clip, so a
// frozen or repeating picture is obvious to the eye.
void DrawFrame(int n, std::vector<std::uint8_t>* y, std::vector<std::uint8_t>* u,
               std::vector<std::uint8_t>* v) {
  // The background stays within 16 to 215, so the square's 235 is brighter everywhere.
  for (int r = 0; r < kHeight; ++r) {
    for (int c = 0; c < kWidth; ++c)
      (*y)[r * kWidth + c] = static_cast<std::uint8_t>(16 + (c + r + n * 2) % 200);
  }
  const int size = 40;
  // The square moves from x0 = 0 at picture 0 to 280 at picture 99, where its right edge meets the
  // picture's edge at 320. Dividing by kFrames - 1 makes the last picture land there exactly, and
  // no n in range writes outside the row.
  const int x0 = (kWidth - size) * n / (kFrames - 1), y0 = (kHeight - size) / 2;
  for (int r = y0; r < y0 + size; ++r) {
    for (int c = x0; c < x0 + size; ++c) (*y)[r * kWidth + c] = 235;
  }
  // I420 stores colour at half size in both directions, here 160x90. A swing of 60 around 128
  // keeps the values between 68 and 188, so the cast to a byte cannot wrap.
  for (int r = 0; r < kHeight / 2; ++r) {
    for (int c = 0; c < kWidth / 2; ++c) {
      (*u)[r * (kWidth / 2) + c] = static_cast<std::uint8_t>(128 + 60 * std::sin((c + n) * 0.05));
      (*v)[r * (kWidth / 2) + c] = static_cast<std::uint8_t>(128 + 60 * std::cos((r + n) * 0.05));
    }
  }
}

bool EncodeVideo(Bytes* annexb, std::string* error) {
  ISVCEncoder* encoder = nullptr;
  if (WelsCreateSVCEncoder(&encoder) != 0 || !encoder) {
    *error = "OpenH264 encoder unavailable";
    return false;
  }
  SEncParamBase param{};
  param.iUsageType = CAMERA_VIDEO_REAL_TIME;
  param.iPicWidth = kWidth;
  param.iPicHeight = kHeight;
  param.iTargetBitrate = 400000;
  param.iRCMode = RC_BITRATE_MODE;
  param.fMaxFrameRate = kFps;
  // From here on a failure only clears ok, which skips the remaining work but still reaches the
  // encoder's cleanup at the end.
  bool ok = encoder->Initialize(&param) == 0;
  int format = videoFormatI420;
  ok = ok && encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format) == 0;
  std::vector<std::uint8_t> y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4);
  for (int n = 0; ok && n < kFrames; ++n) {
    DrawFrame(n, &y, &u, &v);
    SSourcePicture picture{};
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = kWidth;
    picture.iPicHeight = kHeight;
    picture.iStride[0] = kWidth;
    picture.iStride[1] = picture.iStride[2] = kWidth / 2;
    picture.pData[0] = y.data();
    picture.pData[1] = u.data();
    picture.pData[2] = v.data();
    // Milliseconds: picture 1 is at 40 and picture 25 at 1000.
    picture.uiTimeStamp = n * 1000 / kFps;
    // Forces a key picture at 0, 25, 50 and 75, which gives the clip a place to start decoding in
    // every second.
    if (n % kFps == 0) encoder->ForceIntraFrame(true);
    SFrameBSInfo info{};
    if (encoder->EncodeFrame(&picture, &info) != cmResultSuccess) {
      ok = false;
      break;
    }
    if (info.eFrameType == videoFrameTypeSkip) {
      // A skipped picture would shorten the loop; the bitrate is ample, so treat it as a fault.
      ok = false;
      break;
    }
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      int bytes = 0;
      // The NAL units of a layer lie one after another in pBsBuf, so the sum of their lengths is
      // the number of bytes to copy.
      for (int k = 0; k < layer.iNalCount; ++k) bytes += layer.pNalLengthInByte[k];
      annexb->insert(annexb->end(), layer.pBsBuf, layer.pBsBuf + bytes);  // NALs with start codes
    }
  }
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
  if (!ok) *error = "OpenH264 could not encode the demo picture";
  return ok;
}

bool EncodeAudio(std::vector<Bytes>* packets, std::string* error) {
  int status = 0;
  OpusEncoder* encoder =
      opus_encoder_create(kSampleRate, kChannels, OPUS_APPLICATION_AUDIO, &status);
  if (!encoder || status != OPUS_OK) {
    *error = "libopus encoder unavailable";
    return false;
  }
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(64000));
  std::vector<opus_int16> pcm(kPacketSamples * kChannels);
  std::uint8_t packet[1500];
  // The first division is exact because kFrames is a multiple of kFps; otherwise it would drop the
  // fraction and shorten the audio.
  const int total = kFrames / kFps * kSampleRate / kPacketSamples;  // 200 packets, 4 s
  bool ok = true;
  for (int p = 0; p < total && ok; ++p) {
    for (int i = 0; i < kPacketSamples; ++i) {
      // Counts samples from the start of the clip, not of the packet, so the wave continues
      // smoothly across packet boundaries.
      const int t = p * kPacketSamples + i;
      // 880 Hz for the first 100 ms of every second, else silence-quiet 440 Hz.
      const bool beep = (t % kSampleRate) < kSampleRate / 10;
      const double value =
          std::sin(2 * M_PI * (beep ? 880.0 : 440.0) * t / kSampleRate) * (beep ? 9000 : 1500);
      // Both channels get the same sample. The peak of 9000 is well inside the 16-bit range, so
      // the cast cannot overflow.
      pcm[2 * i] = pcm[2 * i + 1] = static_cast<opus_int16>(value);
    }
    // Returns the packet's length in bytes, or a negative error code.
    const int n = opus_encode(encoder, pcm.data(), kPacketSamples, packet, sizeof packet);
    if (n <= 0)
      ok = false;
    else
      packets->emplace_back(packet, packet + n);
  }
  opus_encoder_destroy(encoder);
  if (!ok) *error = "libopus could not encode the demo tone";
  return ok;
}

}  // namespace

std::shared_ptr<const Clip> MakeDemoClip(std::string* error) {
  Bytes annexb;
  std::vector<Bytes> packets;
  // Audio is not attempted after a video failure, so the error text is that of the step that
  // failed.
  if (!EncodeVideo(&annexb, error) || !EncodeAudio(&packets, error)) return nullptr;
  return MakeClip(VideoCodec::kH264, annexb, WriteOpusPacketFile(packets), kFps, error);
}

}  // namespace quorix::service
