// The oneVPL dispatcher path on Windows (run under Wine by scripts/windows): only the fake
// libvpl.dll sits next to this program, and Wine's DXGI adapter reports the Intel vendor id. The
// enumeration names each GPU after the Intel DXGI adapter with the same LUID and leaves the others
// unnamed; the back-end opens the implementation whose LUID is the chosen one.
#include <gtest/gtest.h>

#include <vector>

#include "fake_intel_runtime.h"
#include "video/decode/codec_enumeration.h"
#include "video/decode/qsv/dxgi_adapter_list.h"
#include "video/decode/qsv/mfx_api.h"
#include "video/decode/video_decoder.h"
#include "wine_vendor_override.h"

namespace quorix::video {
namespace {

using testing::FakeIntelRuntime;
using testing::IntelGpu;
using testing::MachineWith;

const auto* const kForget = ::testing::AddGlobalTestEnvironment(new testing::ForgetVendorOverride);

class IntelVplWine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vpl_.ok()) << "the fake dispatcher must sit next to the program";
    adapters_ = ListDxgiAdapters(256);
    ASSERT_FALSE(adapters_.empty()) << "Wine's DXGI shows no adapter";
    ASSERT_TRUE(adapters_[0].described);
    ASSERT_EQ(adapters_[0].vendor_id, kIntelVendorId) << "the Intel vendor id override is missing";
    ASSERT_TRUE(adapters_[0].supports_dxgi_device);
    ASSERT_FALSE(adapters_[0].name.empty());
  }

  FakeIntelRuntime vpl_{mfx::kVplLibraryName};
  std::vector<DxgiAdapterRecord> adapters_;
};

TEST_F(IntelVplWine, GpusAreNamedAfterTheIntelAdapterWithTheirLuid) {
  const std::uint64_t wine_luid = adapters_[0].luid;
  const std::uint64_t other_luid = wine_luid ^ 0x00F0F0F0ull;
  FakeMfxImplementation unknown_luid = IntelGpu(0x1234);
  unknown_luid.luid_valid = 0;
  vpl_.Script(MachineWith({IntelGpu(other_luid), IntelGpu(wine_luid), unknown_luid}));

  std::vector<VideoCodecEntry> entries;
  EnumerateIntelDecoders(&entries);
  ASSERT_EQ(entries.size(), 2u);
  for (const VideoCodecEntry& entry : entries) {
    ASSERT_EQ(entry.gpus.size(), 3u) << entry.id;
    EXPECT_EQ(entry.gpus[0].luid, other_luid);
    EXPECT_TRUE(entry.gpus[0].name.empty()) << "no adapter has that LUID";
    EXPECT_EQ(entry.gpus[1].luid, wine_luid);
    EXPECT_EQ(entry.gpus[1].name, adapters_[0].name);
    EXPECT_EQ(entry.gpus[2].luid, 0u);
    EXPECT_TRUE(entry.gpus[2].name.empty());
  }
  const FakeMfxLog log = vpl_.Log();
  EXPECT_EQ(log.open_sessions, 0);
  EXPECT_EQ(log.open_loaders, 0);
  EXPECT_EQ(log.outstanding_descriptions, 0);
}

TEST_F(IntelVplWine, BackEndOpensTheImplementationWithTheChosenLuid) {
  const std::uint64_t wine_luid = adapters_[0].luid;
  vpl_.Script(MachineWith({IntelGpu(wine_luid ^ 1), IntelGpu(wine_luid, false, true)}));
  VideoDecoder decoder;
  decoder.kind = DecoderKind::MFX;
  decoder.codec = VideoCodecType::AV1;
  decoder.adapter_luid = wine_luid;
  ASSERT_TRUE(decoder.CreateBackend());
  const std::vector<std::uint8_t> unit = {0x0A, 0x01, 0x00, 0x32, 0x00, 0x66};
  decoder.backend->Decode(unit.data(), static_cast<std::int32_t>(unit.size()), nullptr);
  ASSERT_EQ(decoder.picture_count, 1);
  EXPECT_EQ(decoder.backend->y_plane[0], 0x66);
  decoder.DestroyBackend();
  EXPECT_EQ(vpl_.Log().create_session_calls, 1);
  EXPECT_EQ(vpl_.Log().open_sessions, 0);
}

}  // namespace
}  // namespace quorix::video
