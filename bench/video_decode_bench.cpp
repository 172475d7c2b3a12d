// Software H.264 decoding as the presentation thread does it, one NAL unit per Decode: our
// OpenH264Decoder (size checks, callback reports, plane hand-over) against the bare library
// decoding the same units. The clip is the service's demo (100 pictures, 320x180, OpenH264
// encoded in process); one iteration decodes it whole, from its IDR picture. A second pair sets
// the decode against the copy of each finished I420 picture, the least the presentation does
// with it. Case X has its baseline X.baseline; items are pictures.
#include <benchmark/benchmark.h>

#include <wels/codec_api.h>

#include <cstring>
#include <vector>

#include "bench_inputs.h"
#include "video/decode/openh264/openh264_decoder.h"

namespace quorix::bench {
namespace {

// Every NAL unit of the clip behind its 4-byte start code, as a MediaFrame carries it.
struct DemoUnits {
  std::vector<Bytes> units;
  Bytes sps, pps;  // with start codes, as the codec configuration holds them
  std::size_t pictures = 0;
};

Bytes WithStartCode(const Bytes& nal) {
  Bytes out{0, 0, 0, 1};
  out.insert(out.end(), nal.begin(), nal.end());
  return out;
}

const DemoUnits* Units(benchmark::State& state) {
  static const DemoUnits demo = [] {
    DemoUnits d;
    auto clip = DemoClip();
    if (!clip) return d;
    d.sps = WithStartCode(clip->sps);
    d.pps = WithStartCode(clip->pps);
    for (const auto& access_unit : clip->video) {
      for (const Bytes& nal : access_unit) d.units.push_back(WithStartCode(nal));
    }
    d.pictures = clip->video.size();
    return d;
  }();
  if (demo.units.empty()) {
    state.SkipWithError("no demo clip (OpenH264 encoder missing)");
    return nullptr;
  }
  return &demo;
}

class CountingCallback final : public video::DecoderCallback {
 public:
  void SetWidth(std::int32_t w) override { width = w; }
  void SetHeight(std::int32_t h) override { height = h; }
  video::PixelFormat GetPixelFormat() override { return format; }
  void SetPixelFormat(video::PixelFormat f) override { format = f; }
  void OnPictureReady() override { ++pictures; }
  void OnInputSubmitted() override {}
  std::int32_t width = 0, height = 0;
  video::PixelFormat format{};
  std::size_t pictures = 0;
};

// Decodes the whole clip once per iteration; with `copy_out`, copies each picture's planes out.
void DecodeWithBackEnd(benchmark::State& state, bool copy_out) {
  const DemoUnits* demo = Units(state);
  if (!demo) return;
  CountingCallback callback;
  video::OpenH264Decoder decoder;
  video::CodecConfig config;
  config.sps = demo->sps.data();
  config.sps_size = demo->sps.size();
  config.pps = demo->pps.data();
  config.pps_size = demo->pps.size();
  if (!decoder.Init(&callback, &config)) return state.SkipWithError("OpenH264 refused Init");
  std::vector<std::uint8_t> picture(320 * 180 * 3 / 2);
  for (auto _ : state) {
    for (const Bytes& unit : demo->units) {
      const std::size_t before = callback.pictures;
      decoder.Decode(unit.data(), static_cast<std::int32_t>(unit.size()), nullptr);
      if (copy_out && callback.pictures != before && callback.width == 320 &&
          callback.height == 180) {
        std::uint8_t* out = picture.data();
        for (int r = 0; r < 180; ++r, out += 320)
          std::memcpy(out, decoder.y_plane + r * decoder.y_stride, 320);
        for (int r = 0; r < 90; ++r, out += 160)
          std::memcpy(out, decoder.u_plane + r * decoder.uv_stride, 160);
        for (int r = 0; r < 90; ++r, out += 160)
          std::memcpy(out, decoder.v_plane + r * decoder.uv_stride, 160);
        benchmark::DoNotOptimize(picture.data());
      }
    }
  }
  decoder.Close();
  if (callback.pictures != demo->pictures * state.iterations()) {
    return state.SkipWithError("pictures missing from the decode");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(callback.pictures));
}

void BM_OpenH264Decoder(benchmark::State& state) { DecodeWithBackEnd(state, false); }

void BM_OpenH264Decoder_Baseline(benchmark::State& state) {
  const DemoUnits* demo = Units(state);
  if (!demo) return;
  ISVCDecoder* decoder = OpenBareDecoder();
  if (decoder == nullptr) return state.SkipWithError("no OpenH264");
  std::size_t pictures = 0;
  for (const Bytes* ps : {&demo->sps, &demo->pps}) {
    unsigned char* planes[3] = {};
    SBufferInfo info{};
    decoder->DecodeFrameNoDelay(ps->data(), static_cast<int>(ps->size()), planes, &info);
  }
  for (auto _ : state) {
    for (const Bytes& unit : demo->units) {
      unsigned char* planes[3] = {};
      SBufferInfo info{};
      decoder->DecodeFrameNoDelay(unit.data(), static_cast<int>(unit.size()), planes, &info);
      pictures += info.iBufferStatus == 1;
    }
  }
  CloseBareDecoder(decoder);
  state.SetItemsProcessed(static_cast<std::int64_t>(pictures));
  state.SetLabel("bare OpenH264 DecodeFrameNoDelay");
}

// Decode and copy-out against decode alone: what taking the picture adds.
void BM_DecodeAndCopy(benchmark::State& state) { DecodeWithBackEnd(state, true); }
void BM_DecodeAndCopy_Baseline(benchmark::State& state) {
  DecodeWithBackEnd(state, false);
  state.SetLabel("decode without the copy");
}

BENCHMARK(BM_OpenH264Decoder)->Name("video/openh264_decode_320x180")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenH264Decoder_Baseline)
    ->Name("video/openh264_decode_320x180.baseline")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeAndCopy)
    ->Name("video/decode_and_copy_i420_320x180")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeAndCopy_Baseline)
    ->Name("video/decode_and_copy_i420_320x180.baseline")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorix::bench
