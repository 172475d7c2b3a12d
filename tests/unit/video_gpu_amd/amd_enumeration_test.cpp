// The AMD section of the decoder list against the fake runtime. Natively on Linux the runtime
// loads and answers, but there are no DXGI adapters for it, so nothing is listed; under Wine the
// adapter reports AMD's vendor id and each case's caps decide the entries.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "amd_test_environment.h"
#include "fake_amf_handle.h"
#include "video/decode/codec_enumeration.h"

namespace quorix::video {
namespace {

using testing::FakeAmfHandle;

struct EnumerationCase {
  const char* name;
  long long av1_accel;
  long long h264_accel;
  const char* failing_switch;    // set to 1, or null
  std::vector<std::string> ids;  // expected AMD entries under Wine, in order
};

void PrintTo(const EnumerationCase& c, std::ostream* out) { *out << c.name; }

class AmdEnumeration : public ::testing::TestWithParam<EnumerationCase> {};

TEST_P(AmdEnumeration, ListsTheCodecsWhoseDecoderRunsOnTheGpu) {
  const EnumerationCase& c = GetParam();
  FakeAmfHandle fake;
  ASSERT_TRUE(fake.loaded());
  fake.Set("av1_accel", c.av1_accel);
  fake.Set("h264_accel", c.h264_accel);
  if (c.failing_switch != nullptr) fake.Set(c.failing_switch, 1);

  std::vector<VideoCodecEntry> entries;
  EnumerateAmdDecoders(&entries);

  // The runtime was asked either way; what it handed out is all released again.
  EXPECT_EQ(fake.Get("query_version_calls"), 1);
  EXPECT_EQ(fake.Get("contexts_alive"), 0);
  EXPECT_EQ(fake.Get("objects_alive"), 0);

  const std::optional<testing::AmdAdapter> adapter = testing::FirstAmdAdapter();
  if (!adapter) {
    ASSERT_FALSE(testing::AmdAdapterRequired()) << "Wine reports no AMD adapter";
    // No DXGI (Linux) or no AMD adapter: nothing, whatever the runtime could do.
    EXPECT_TRUE(entries.empty());
    return;
  }
  std::vector<std::string> ids;
  for (const VideoCodecEntry& entry : entries) ids.push_back(entry.id);
  EXPECT_EQ(ids, c.ids);
  for (const VideoCodecEntry& entry : entries) {
    EXPECT_TRUE(entry.hardware);
    if (entry.id == "AMF_AV1") {
      EXPECT_EQ(entry.display_name, "AV1 (AMD UVD/VCN)");
      EXPECT_EQ(entry.codec_name, "AV1");
    } else {
      EXPECT_EQ(entry.display_name, "H.264 (AMD UVD/VCN)");
      EXPECT_EQ(entry.codec_name, "AVC");
    }
    ASSERT_EQ(entry.gpus.size(), 1u) << entry.id;
    EXPECT_EQ(entry.gpus[0].luid, adapter->luid);
    EXPECT_EQ(entry.gpus[0].name, adapter->name);
    EXPECT_EQ(entry.gpus[0].gpu_id_size, 0);
  }
  // The graphics API follows the Windows version the phase reports.
  if (c.failing_switch == nullptr) {
    if (testing::WinePhase() == "win10") {
      EXPECT_GT(fake.Get("init_dx11_calls"), 0);
      EXPECT_EQ(fake.Get("init_dx9_calls"), 0);
    } else if (testing::WinePhase() == "default") {
      EXPECT_GT(fake.Get("init_dx9_calls"), 0);
      EXPECT_EQ(fake.Get("init_dx11_calls"), 0);
    }
  }
}

constexpr long long kHardware = 0;
constexpr long long kSoftware = 2;

INSTANTIATE_TEST_SUITE_P(
    Cases, AmdEnumeration,
    ::testing::Values(
        // AV1 is offered although the back-end opens only H.264.
        EnumerationCase{"av1_and_h264", kHardware, kHardware, nullptr, {"AMF_AV1", "AMF_H264"}},
        EnumerationCase{
            "h264_only_no_av1_component", kFakeAmfNoComponent, kHardware, nullptr, {"AMF_H264"}},
        EnumerationCase{
            "av1_only_in_software_is_not_listed", kSoftware, kHardware, nullptr, {"AMF_H264"}},
        EnumerationCase{"h264_in_software_leaves_av1", kHardware, kSoftware, nullptr, {"AMF_AV1"}},
        EnumerationCase{"no_decoder_at_all", kFakeAmfNoComponent, kFakeAmfNoComponent, nullptr, {}},
        EnumerationCase{"runtime_init_fails", kHardware, kHardware, "fail_init", {}},
        EnumerationCase{"no_context", kHardware, kHardware, "fail_create_context", {}},
        EnumerationCase{"context_rejects_the_device", kHardware, kHardware, "fail_init_dx", {}}),
    [](const ::testing::TestParamInfo<EnumerationCase>& info) { return info.param.name; });

// The whole list with the runtime present: the AMD entries come before the software decoders,
// which always close the list.
TEST(AmdEnumerationInList, AmdEntriesPrecedeTheSoftwareDecoder) {
  FakeAmfHandle fake;
  ASSERT_TRUE(fake.loaded());
  fake.Set("av1_accel", kHardware);
  std::vector<VideoCodecEntry> entries;
  EnumerateDecoders(&entries);
  ASSERT_FALSE(entries.empty());
#if defined(QUORIX_HAVE_DAV1D)
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[entries.size() - 2].id, "OpenH264");
  EXPECT_EQ(entries.back().id, "DAV1D_AV1");
#else
  EXPECT_EQ(entries.back().id, "OpenH264");
#endif
  std::vector<std::string> amd;
  for (const VideoCodecEntry& entry : entries) {
    if (entry.id.rfind("AMF_", 0) == 0) amd.push_back(entry.id);
  }
  if (testing::FirstAmdAdapter()) {
    EXPECT_EQ(amd, (std::vector<std::string>{"AMF_AV1", "AMF_H264"}));
  } else {
    EXPECT_TRUE(amd.empty());
  }
}

}  // namespace
}  // namespace quorix::video
