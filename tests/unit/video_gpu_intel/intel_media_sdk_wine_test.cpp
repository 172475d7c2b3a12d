// The Media SDK path on Windows (run under Wine by scripts/windows): only the fake
// libmfxhw64.dll sits next to this program, and the script makes Wine's DXGI report its adapter
// with an Intel vendor and device id. The implementations are tied to GPUs by DXGI adapter ordinal:
// implementation i takes the name and LUID of adapter row i, which is empty when adapter i is not
// an Intel one or does not exist; the back-end opens the implementation named by the chosen
// adapter's ordinal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_intel_runtime.h"
#include "h264_clip.h"
#include "video/decode/codec_enumeration.h"
#include "video/decode/qsv/dxgi_adapter_list.h"
#include "video/decode/qsv/mfx_api.h"
#include "video/decode/qsv/mfx_decoder.h"
#include "video/decode/video_decoder.h"
#include "wine_vendor_override.h"

namespace quorix::video {
namespace {

using testing::FakeIntelRuntime;
using testing::IntelGpu;
using testing::MachineWith;

const auto* const kForget = ::testing::AddGlobalTestEnvironment(new testing::ForgetVendorOverride);

struct Row {
  std::wstring name;
  std::uint64_t luid = 0;
};

// What the machine's DXGI shows, as rows by ordinal: Intel adapters only.
std::vector<Row> IntelRows(const std::vector<DxgiAdapterRecord>& adapters) {
  std::vector<Row> rows(adapters.size());
  for (const DxgiAdapterRecord& adapter : adapters) {
    if (adapter.described && adapter.supports_dxgi_device && adapter.vendor_id == kIntelVendorId) {
      rows[adapter.ordinal] = Row{adapter.name, adapter.luid};
    }
  }
  return rows;
}

class IntelMediaSdkWine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sdk_.ok()) << "the fake Media SDK runtime must sit next to the program";
    ASSERT_EQ(platform::DynamicLibrary::Open(mfx::kVplLibraryName), nullptr);
    adapters_ = ListDxgiAdapters(256);
    ASSERT_FALSE(adapters_.empty()) << "Wine's DXGI shows no adapter";
    ASSERT_TRUE(adapters_[0].described);
    ASSERT_EQ(adapters_[0].vendor_id, kIntelVendorId) << "the Intel vendor id override is missing";
    ASSERT_TRUE(adapters_[0].supports_dxgi_device);
  }

  FakeIntelRuntime sdk_{mfx::kMediaSdkLibraryName};
  std::vector<DxgiAdapterRecord> adapters_;
};

TEST_F(IntelMediaSdkWine, ImplementationsTakeTheRowOfTheSameOrdinal) {
  // Three hardware implementations, the second without AV1.
  sdk_.Script(MachineWith({IntelGpu(0), IntelGpu(0, true, false), IntelGpu(0)}));
  std::vector<VideoCodecEntry> entries;
  EnumerateIntelDecoders(&entries);

  const std::vector<Row> rows = IntelRows(adapters_);
  auto row = [&](std::size_t i) { return i < rows.size() ? rows[i] : Row{}; };
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_EQ(entries[0].id, "MFX_AV1");
  ASSERT_EQ(entries[1].id, "MFX_H264");
  const std::vector<std::size_t> av1_rows = {0, 2}, h264_rows = {0, 1, 2};
  ASSERT_EQ(entries[0].gpus.size(), av1_rows.size());
  ASSERT_EQ(entries[1].gpus.size(), h264_rows.size());
  for (std::size_t k = 0; k < av1_rows.size(); ++k) {
    EXPECT_EQ(entries[0].gpus[k].name, row(av1_rows[k]).name) << k;
    EXPECT_EQ(entries[0].gpus[k].luid, row(av1_rows[k]).luid) << k;
  }
  for (std::size_t k = 0; k < h264_rows.size(); ++k) {
    EXPECT_EQ(entries[1].gpus[k].name, row(h264_rows[k]).name) << k;
    EXPECT_EQ(entries[1].gpus[k].luid, row(h264_rows[k]).luid) << k;
  }
  // Row 0 is Wine's Intel adapter, with its description as the name.
  EXPECT_FALSE(entries[1].gpus[0].name.empty());
  EXPECT_EQ(entries[1].gpus[0].luid, adapters_[0].luid);

  const FakeMfxLog log = sdk_.Log();
  ASSERT_EQ(log.init_calls, 4) << "HARDWARE to HARDWARE4, each with Direct3D 11";
  const int expected[4] = {0x302, 0x305, 0x306, 0x307};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(log.init_impls[i], expected[i]) << i;
  EXPECT_EQ(log.last_init_major, 1);
  EXPECT_EQ(log.last_init_minor, 0);
  EXPECT_EQ(log.open_sessions, 0);
  EXPECT_EQ(log.open_decoders, 0);
}

TEST_F(IntelMediaSdkWine, BackEndOpensTheImplementationOfTheAdaptersOrdinal) {
  sdk_.Script(MachineWith({IntelGpu(0, false, true)}));
  VideoDecoder decoder;
  decoder.kind = DecoderKind::MFX;
  decoder.codec = VideoCodecType::AV1;
  decoder.adapter_luid = adapters_[0].luid;
  ASSERT_TRUE(decoder.CreateBackend());
  FakeMfxLog log = sdk_.Log();
  EXPECT_EQ(log.init_calls, 1);
  EXPECT_EQ(log.last_init_impl, 0x302);
  EXPECT_EQ(log.last_init_major, 1);
  EXPECT_EQ(log.last_init_minor, 0);

  // A temporal unit with a sequence header sets up and yields the fake's flat picture.
  const std::vector<std::uint8_t> unit = {0x0A, 0x01, 0x00, 0x32, 0x00, 0x55};
  decoder.backend->Decode(unit.data(), static_cast<std::int32_t>(unit.size()), nullptr);
  ASSERT_EQ(decoder.picture_count, 1);
  EXPECT_EQ(decoder.width, 64);
  EXPECT_EQ(decoder.height, 48);
  EXPECT_EQ(decoder.backend->y_plane[0], 0x55);
  EXPECT_EQ(decoder.backend->uv_plane[0], 128);
  decoder.DestroyBackend();
  log = sdk_.Log();
  EXPECT_EQ(log.open_sessions, 0);
  EXPECT_EQ(log.open_decoders, 0);
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A clip that the preparation made with libx264 on the host (clip.h264 / clip.yuv in the run's
// scratch directory, 200 x 120 pixels), decoded through the fake runtime's OpenH264 on Windows and
// compared with ffmpeg's decode, read as the presentation reads the NV12 hand-off.
TEST_F(IntelMediaSdkWine, H264ClipEqualsFfmpegsDecode) {
  const char* scratch = std::getenv("QUORIX_WINE_SCRATCH");
  ASSERT_NE(scratch, nullptr) << "the Wine runner prepares the clip (prepare_wine_intel.sh)";
  const std::string prefix = std::string(scratch) + "\\clip";
  const std::vector<std::uint8_t> stream = ReadFile(prefix + ".h264");
  const std::vector<std::uint8_t> reference = ReadFile(prefix + ".yuv");
  ASSERT_FALSE(stream.empty());
  std::vector<std::uint8_t> sps, pps;
  std::vector<std::vector<std::uint8_t>> slices;
  for (auto& unit : testing::SplitAnnexB(stream)) {
    const int type = testing::NalType(unit);
    if (type == 7 && sps.empty()) sps = unit;
    if (type == 8 && pps.empty()) pps = unit;
    if (type == 1 || type == 5) slices.push_back(unit);
  }
  constexpr int kWidth = 200, kHeight = 120;
  const std::size_t bytes = testing::I420Bytes(kWidth, kHeight);
  ASSERT_EQ(reference.size(), bytes * slices.size());

  sdk_.Script(MachineWith({IntelGpu(0)}));
  VideoDecoder decoder;
  decoder.kind = DecoderKind::MFX;
  decoder.codec = VideoCodecType::H264;
  decoder.adapter_luid = adapters_[0].luid;
  decoder.config.sps = sps.data();
  decoder.config.sps_size = sps.size();
  decoder.config.pps = pps.data();
  decoder.config.pps_size = pps.size();
  ASSERT_TRUE(decoder.CreateBackend());
  for (std::size_t i = 0; i < slices.size(); ++i) {
    decoder.backend->Decode(slices[i].data(), static_cast<std::int32_t>(slices[i].size()), nullptr);
    ASSERT_EQ(decoder.picture_count, 1) << i;
    ASSERT_EQ(decoder.width, kWidth);
    ASSERT_EQ(decoder.height, kHeight);
    std::vector<std::uint8_t> picture;
    const int pitch = Nv12Pitch(kWidth);
    for (int row = 0; row < kHeight; ++row) {
      const std::uint8_t* line = decoder.backend->y_plane + row * pitch;
      picture.insert(picture.end(), line, line + kWidth);
    }
    for (int plane = 0; plane < 2; ++plane) {
      for (int row = 0; row < Nv12ChromaRows(kHeight); ++row) {
        const std::uint8_t* line = decoder.backend->uv_plane + row * pitch;
        for (int col = 0; col < ChromaWidth(kWidth); ++col)
          picture.push_back(line[2 * col + plane]);
      }
    }
    EXPECT_TRUE(std::equal(picture.begin(), picture.end(),
                           reference.begin() + static_cast<std::ptrdiff_t>(i * bytes)))
        << "picture " << i;
  }
  decoder.DestroyBackend();
  EXPECT_EQ(sdk_.Log().open_sessions, 0);
}

TEST_F(IntelMediaSdkWine, BackEndFindsNoAdapterForAnotherLuid) {
  sdk_.Script(MachineWith({IntelGpu(0)}));
  for (const std::uint64_t luid : {std::uint64_t{0}, adapters_[0].luid ^ 0x5A5Aull}) {
    MFXDecoder decoder;
    ASSERT_EQ(decoder.dispatcher(), MFXDecoder::kMediaSdk);
    decoder.codec = VideoCodecType::H264;
    decoder.adapter_luid = luid;
    EXPECT_FALSE(decoder.Init(nullptr, nullptr)) << luid;
    decoder.Close();
  }
  EXPECT_EQ(sdk_.Log().init_calls, 0);
}

}  // namespace
}  // namespace quorix::video
