// The AMF back-end through the decoder front, against the fake runtime. Under Wine it decodes
// real clips (made by libx264 on the build host) on a real Direct3D device, and every picture is
// compared byte for byte with ffmpeg's decode of the same clip; natively on Linux it shows that
// the back-end finds no device and releases everything the runtime gave it.
#include "video/decode/amf/amf_decoder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "amd_test_environment.h"
#include "fake_amf_handle.h"
#include "video/decode/video_decoder.h"

namespace quorix::video {
namespace {

using testing::FakeAmfHandle;
using Bytes = std::vector<std::uint8_t>;

// ---- clips
// ---------------------------------------------------------------------------------------

struct Clip {
  int width = 0;
  int height = 0;
  std::vector<Bytes> units;  // each with a 4-byte start code
  std::vector<Bytes> nv12;   // ffmpeg's pictures, repacked as NV12 at pitch Nv12Pitch(width)
};

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<Bytes> SplitAnnexB(const Bytes& stream) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 2 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<Bytes> units;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
    while (end > starts[k] && stream[end - 1] == 0) --end;
    if (end == starts[k]) continue;
    Bytes unit = {0, 0, 0, 1};
    unit.insert(unit.end(), stream.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                stream.begin() + static_cast<std::ptrdiff_t>(end));
    units.push_back(std::move(unit));
  }
  return units;
}

int NalType(const Bytes& unit) { return unit.size() < 5 ? -1 : (unit[4] & 0x1F); }

// The clip the build made next to the program; nullopt when it is not there (no ffmpeg on the
// build host).
std::optional<Clip> LoadClip(const char* name, int width, int height) {
  const std::string prefix = std::string("amd_clip_") + name;
  const Bytes stream = ReadFile(prefix + ".h264");
  const Bytes yuv = ReadFile(prefix + ".yuv");
  if (stream.empty() || yuv.empty()) return std::nullopt;
  Clip clip;
  clip.width = width;
  clip.height = height;
  clip.units = SplitAnnexB(stream);
  const int cw = ChromaWidth(width);
  const int ch = ChromaRows(height);
  const std::size_t frame = static_cast<std::size_t>(width) * height + 2u * cw * ch;
  const int pitch = Nv12Pitch(width);
  for (std::size_t at = 0; at + frame <= yuv.size(); at += frame) {
    Bytes nv12(static_cast<std::size_t>(pitch) * (height + Nv12ChromaRows(height)), 0);
    const std::uint8_t* y = yuv.data() + at;
    const std::uint8_t* u = y + static_cast<std::size_t>(width) * height;
    const std::uint8_t* v = u + static_cast<std::size_t>(cw) * ch;
    for (int row = 0; row < height; ++row) {
      std::copy(y + row * width, y + (row + 1) * width, nv12.begin() + row * pitch);
    }
    std::uint8_t* uv = nv12.data() + static_cast<std::size_t>(pitch) * height;
    for (int row = 0; row < ch; ++row) {
      for (int x = 0; x < cw; ++x) {
        uv[row * pitch + 2 * x] = u[row * cw + x];
        uv[row * pitch + 2 * x + 1] = v[row * cw + x];
      }
    }
    clip.nv12.push_back(std::move(nv12));
  }
  return clip;
}

// ---- driving the front
// -----------------------------------------------------------------------------

// The presentation thread's reading of an NV12 picture: height rows and Nv12ChromaRows rows, both
// at pitch Nv12Pitch(width).
Bytes TakeNv12(const VideoDecoder& decoder) {
  const int pitch = Nv12Pitch(decoder.width);
  const std::size_t luma = static_cast<std::size_t>(pitch) * decoder.height;
  const std::size_t chroma = static_cast<std::size_t>(pitch) * Nv12ChromaRows(decoder.height);
  Bytes out(decoder.backend->y_plane, decoder.backend->y_plane + luma);
  out.insert(out.end(), decoder.backend->uv_plane, decoder.backend->uv_plane + chroma);
  return out;
}

void Configure(VideoDecoder& decoder, const std::vector<Bytes>& units) {
  for (const Bytes& unit : units) {
    if (NalType(unit) == 7 && decoder.config.sps == nullptr) {
      decoder.config.sps = unit.data();
      decoder.config.sps_size = unit.size();
    } else if (NalType(unit) == 8 && decoder.config.pps == nullptr) {
      decoder.config.pps = unit.data();
      decoder.config.pps_size = unit.size();
    }
  }
}

// Feeds the slices (the presentation thread drops every other unit) and collects the pictures
// taken.
std::vector<Bytes> DecodeSlices(VideoDecoder& decoder, const std::vector<Bytes>& units) {
  std::vector<Bytes> pictures;
  for (const Bytes& unit : units) {
    if (NalType(unit) != 1 && NalType(unit) != 5) continue;
    decoder.backend->Decode(unit.data(), static_cast<std::int32_t>(unit.size()), nullptr);
    if (decoder.picture_count == 1) pictures.push_back(TakeNv12(decoder));
  }
  return pictures;
}

std::uint64_t AmdLuid() {
  const auto adapter = testing::FirstAmdAdapter();
  return adapter ? adapter->luid : 0;
}

// ---- decoding real clips
// ---------------------------------------------------------------------------

struct DecodeCase {
  const char* name;
  const char* clip;
  int width;
  int height;
  int pad_width;  // plane larger than the picture by this many pixels
  int pad_height;
  bool no_timestamp_mode;
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

// ffmpeg's picture as the buffers must hold it: where the runtime's planes claim fewer columns
// than the picture (negative padding), the columns beyond them keep the black of Init.
Bytes ExpectedPicture(Bytes nv12, const DecodeCase& c) {
  if (c.pad_width >= 0) return nv12;
  const int pitch = Nv12Pitch(c.width);
  const int luma_columns = c.width + c.pad_width;
  const int chroma_bytes = 2 * ((luma_columns + 1) / 2);
  for (int row = 0; row < c.height; ++row) {
    for (int x = luma_columns; x < pitch; ++x) nv12[row * pitch + x] = 16;
  }
  std::uint8_t* uv = nv12.data() + static_cast<std::size_t>(pitch) * c.height;
  for (int row = 0; row < Nv12ChromaRows(c.height); ++row) {
    for (int x = chroma_bytes; x < pitch; ++x) uv[row * pitch + x] = 128;
  }
  return nv12;
}

class AmfDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(AmfDecode, PicturesEqualFfmpegsDecode) {
  const DecodeCase& c = GetParam();
  if (!testing::FirstAmdAdapter()) {
    ASSERT_FALSE(testing::AmdAdapterRequired()) << "Wine reports no AMD adapter";
    GTEST_SKIP() << "no DXGI adapter with AMD's vendor id here";
  }
  const std::optional<Clip> clip = LoadClip(c.clip, c.width, c.height);
  if (!clip) GTEST_SKIP() << "clip " << c.clip << " was not made (no ffmpeg on the build host)";
  ASSERT_FALSE(clip->nv12.empty());

  FakeAmfHandle fake;
  ASSERT_TRUE(fake.loaded());
  fake.Set("pad_width", c.pad_width);
  fake.Set("pad_height", c.pad_height);
  fake.Set("no_timestamp_mode", c.no_timestamp_mode ? 1 : 0);
  {
    VideoDecoder decoder;
    decoder.kind = DecoderKind::AMF;
    decoder.codec = VideoCodecType::H264;
    decoder.adapter_luid = AmdLuid();
    Configure(decoder, clip->units);
    ASSERT_TRUE(decoder.CreateBackend());
    EXPECT_EQ(decoder.width, c.width);
    EXPECT_EQ(decoder.height, c.height);
    EXPECT_EQ(decoder.pixel_format, PixelFormat::NV12);
    EXPECT_EQ(fake.Get("component_width"), c.width);
    EXPECT_EQ(fake.Get("component_height"), c.height);
    EXPECT_EQ(fake.Get("extra_data_ok"), 1);
    EXPECT_EQ(fake.Get("timestamp_mode"), c.no_timestamp_mode ? -1 : 0);  // presentation
    EXPECT_EQ(fake.Get("writers_disabled"), 2);

    // Black until the first picture.
    const Bytes black = TakeNv12(decoder);
    const std::size_t luma = static_cast<std::size_t>(Nv12Pitch(c.width)) * c.height;
    for (std::size_t i = 0; i < black.size(); ++i) {
      ASSERT_EQ(black[i], i < luma ? 16 : 128) << "byte " << i;
    }

    const std::vector<Bytes> pictures = DecodeSlices(decoder, clip->units);
    ASSERT_EQ(pictures.size(), clip->nv12.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      EXPECT_EQ(pictures[i], ExpectedPicture(clip->nv12[i], c)) << "picture " << i;
    }
    if (testing::WinePhase() == "win10") {
      EXPECT_EQ(fake.Get("init_dx9_calls"), 0);
    } else if (testing::WinePhase() == "default") {
      EXPECT_EQ(fake.Get("init_dx11_calls"), 0);
    }
  }
  EXPECT_EQ(fake.Get("objects_alive"), 0);
  EXPECT_EQ(fake.Get("contexts_alive"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AmfDecode,
    ::testing::Values(
        DecodeCase{"planes_of_the_picture_size", "even", 96, 64, 0, 0, false},
        DecodeCase{"planes_larger_than_the_sps_size", "even", 96, 64, 40, 24, false},
        DecodeCase{"cropped_picture_in_aligned_planes", "cropped", 100, 70, 12, 10, false},
        DecodeCase{"planes_narrower_than_the_sps_size", "even", 96, 64, -10, 0, false},
        DecodeCase{"no_timestamp_mode_property", "even", 96, 64, 0, 0, true}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// ---- opening that must fail
// -------------------------------------------------------------------------

struct InitFailureCase {
  const char* name;
  const char* failing_switch;  // set to `value`, or null
  long long value;
  VideoCodecType codec;
  std::uint64_t luid_delta;  // added to the AMD adapter's LUID
};

void PrintTo(const InitFailureCase& c, std::ostream* out) { *out << c.name; }

class AmfInitFailure : public ::testing::TestWithParam<InitFailureCase> {};

// The parameter sets libx264 writes for a 96 x 64 baseline clip: a valid configuration, so the
// failures come from the case, not from it.
const Bytes kSps = {0,    0,    0,    1,    0x67, 0x42, 0xC0, 0x0A, 0xD9,
                    0x06, 0x26, 0xC0, 0x44, 0x00, 0x00, 0x03, 0x00, 0x04,
                    0x00, 0x00, 0x03, 0x00, 0x30, 0x3C, 0x48, 0x99, 0x20};
const Bytes kPps = {0, 0, 0, 1, 0x68, 0xCB, 0x83, 0xCB, 0x20};

TEST_P(AmfInitFailure, NoBackEndNoPictureEverythingReleased) {
  const InitFailureCase& c = GetParam();
  FakeAmfHandle fake;
  ASSERT_TRUE(fake.loaded());
  if (c.failing_switch != nullptr) fake.Set(c.failing_switch, c.value);
  {
    VideoDecoder decoder;
    decoder.kind = DecoderKind::AMF;
    decoder.codec = c.codec;
    decoder.adapter_luid = AmdLuid() + c.luid_delta;
    decoder.config.sps = kSps.data();
    decoder.config.sps_size = kSps.size();
    decoder.config.pps = kPps.data();
    decoder.config.pps_size = kPps.size();
    EXPECT_FALSE(decoder.CreateBackend());
    ASSERT_NE(decoder.backend, nullptr);  // kept, closed, until the stop routine
    EXPECT_EQ(decoder.width, 0);
    EXPECT_EQ(decoder.backend->y_plane, nullptr);
    // Fed by mistake anyway: still nothing, and no crash.
    const Bytes slice = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    decoder.backend->Decode(slice.data(), static_cast<std::int32_t>(slice.size()), nullptr);
    EXPECT_EQ(decoder.picture_count, 0);
    decoder.DestroyBackend();
  }
  EXPECT_EQ(fake.Get("objects_alive"), 0);
  EXPECT_EQ(fake.Get("contexts_alive"), 0);
  EXPECT_EQ(fake.Get("pictures_out"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AmfInitFailure,
    ::testing::Values(
        InitFailureCase{"version_query_fails", "fail_query_version", 1, VideoCodecType::H264, 0},
        InitFailureCase{"runtime_init_fails", "fail_init", 1, VideoCodecType::H264, 0},
        InitFailureCase{"no_context", "fail_create_context", 1, VideoCodecType::H264, 0},
        InitFailureCase{"context_rejects_the_device", "fail_init_dx", 1, VideoCodecType::H264, 0},
        InitFailureCase{"no_h264_component", "h264_accel", kFakeAmfNoComponent,
                        VideoCodecType::H264, 0},
        InitFailureCase{"av1_does_not_open", nullptr, 0, VideoCodecType::AV1, 0},
        InitFailureCase{"no_adapter_with_that_luid", nullptr, 0, VideoCodecType::H264, 1}),
    [](const ::testing::TestParamInfo<InitFailureCase>& info) { return info.param.name; });

// ---- decoding that yields nothing
// ---------------------------------------------------------------------

TEST(AmfDecodeWithoutOutput, NoPictureAndTheBuffersStayBlack) {
  if (!testing::FirstAmdAdapter()) {
    ASSERT_FALSE(testing::AmdAdapterRequired()) << "Wine reports no AMD adapter";
    GTEST_SKIP() << "no DXGI adapter with AMD's vendor id here";
  }
  const std::optional<Clip> clip = LoadClip("even", 96, 64);
  if (!clip) GTEST_SKIP() << "clip was not made (no ffmpeg on the build host)";
  struct Case {
    const char* name;
    const char* failing_switch;
  };
  // No output from the component; no configuration record (the runtime then has no parameter
  // sets, which is not the back-end's error: it still opens).
  for (const Case& c :
       {Case{"output_dropped", "drop_output"}, Case{"no_extra_data", "no_extra_data"}}) {
    SCOPED_TRACE(c.name);
    FakeAmfHandle fake;
    fake.Set(c.failing_switch, 1);
    VideoDecoder decoder;
    decoder.kind = DecoderKind::AMF;
    decoder.codec = VideoCodecType::H264;
    decoder.adapter_luid = AmdLuid();
    Configure(decoder, clip->units);
    ASSERT_TRUE(decoder.CreateBackend());
    EXPECT_TRUE(DecodeSlices(decoder, clip->units).empty());
    // Units too short to carry a NAL header are refused before the runtime sees them.
    const std::uint8_t start_code[] = {0, 0, 0, 1};
    decoder.backend->Decode(start_code, 4, nullptr);
    decoder.backend->Decode(nullptr, 100, nullptr);
    EXPECT_EQ(decoder.picture_count, 0);
    const Bytes black = TakeNv12(decoder);
    EXPECT_EQ(black.front(), 16);
    EXPECT_EQ(black.back(), 128);
  }
}

// ---- Linux: the runtime is there, the device is not
// ---------------------------------------------------

TEST(AmfWithoutDxgi, InitFailsAfterAskingTheRuntime) {
  if (testing::FirstAmdAdapter()) GTEST_SKIP() << "this machine has an AMD DXGI adapter";
  FakeAmfHandle fake;
  ASSERT_TRUE(fake.loaded());
  {
    AMFDecoder decoder;
    EXPECT_TRUE(decoder.loaded());
    VideoDecoder front;
    decoder.codec = VideoCodecType::H264;
    CodecConfig config;
    config.sps = kSps.data();
    config.sps_size = kSps.size();
    config.pps = kPps.data();
    config.pps_size = kPps.size();
    EXPECT_FALSE(decoder.Init(&front, &config));
    decoder.Close();
  }
  EXPECT_EQ(fake.Get("query_version_calls"), 1);
  EXPECT_EQ(fake.Get("init_calls"), 1);
  EXPECT_EQ(fake.Get("writers_disabled"), 2);
  EXPECT_EQ(fake.Get("objects_alive"), 0);
  EXPECT_EQ(fake.Get("contexts_alive"), 0);
}

}  // namespace
}  // namespace quorix::video
