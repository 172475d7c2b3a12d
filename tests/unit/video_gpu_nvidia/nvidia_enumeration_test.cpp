// The NVIDIA section of the codec and GPU enumeration against the scripted fake machine.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "nvidia_fixture.h"
#include "video/decode/codec_enumeration.h"

namespace quorix::video::testing {
namespace {

namespace fake = quorix::fake_nvidia;

// What one entry must hold: its id and the names of its GPUs, in order.
struct ExpectedEntry {
  std::string id;
  // Compared position by position with the listed GPUs, so the order here is part of the
  // expectation.
  std::vector<std::wstring> gpus;
};

// Devices are added in the order given, then the failures are switched on. The expected list is
// the whole result: a codec that no GPU decodes has no entry at all, rather than an entry with an
// empty GPU list.
struct MachineCase {
  const char* name;
  std::vector<fake::Device> devices;
  std::vector<fake::Failure> failures;
  std::vector<ExpectedEntry> expected;
};

// GoogleTest finds this overload by argument-dependent lookup. Without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const MachineCase& c, std::ostream* out) { *out << c.name; }

// Starts from MakeDevice's defaults and sets what the cases here vary. The default major of 8
// keeps a device eligible, while 0 makes one the enumeration has to skip.
fake::Device Gpu(const std::uint8_t (&uuid)[16], const char* name, bool h264, bool av1,
                 int major = 8) {
  fake::Device device = MakeDevice(uuid, name);
  device.h264 = h264;
  device.av1 = av1;
  device.major = major;
  return device;
}

// The fake machine is shared by the tests of the process, so it is cleared on both sides: before,
// to drop what an earlier test left, and after, to leave no devices or failures to the next.
class NvidiaEnumeration : public ::testing::TestWithParam<MachineCase> {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override { fake::Reset(); }
};

TEST_P(NvidiaEnumeration, lists_the_gpus_per_codec_and_releases_every_context) {
  const MachineCase& c = GetParam();
  for (const fake::Device& device : c.devices) fake::AddDevice(device);
  for (fake::Failure failure : c.failures) fake::SetFailure(failure, true);

  std::vector<VideoCodecEntry> entries;
  EnumerateNvidiaDecoders(&entries);

  // Fatal on purpose, since the loop uses the same index for both lists.
  ASSERT_EQ(entries.size(), c.expected.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const VideoCodecEntry& entry = entries[i];
    SCOPED_TRACE(entry.id);
    EXPECT_EQ(entry.id, c.expected[i].id);
    EXPECT_TRUE(entry.hardware);
    // The id, already compared with the expected one, selects the texts. Whatever is not NVDEC_AV1
    // is held to the H.264 texts.
    if (entry.id == "NVDEC_AV1") {
      EXPECT_EQ(entry.display_name, "AV1 (NVIDIA NVDEC)");
      EXPECT_EQ(entry.codec_name, "AV1");
    } else {
      EXPECT_EQ(entry.display_name, "H.264 (NVIDIA NVDEC)");
      EXPECT_EQ(entry.codec_name, "AVC");
    }
    ASSERT_EQ(entry.gpus.size(), c.expected[i].gpus.size());
    for (std::size_t g = 0; g < entry.gpus.size(); ++g) {
      const VideoCodecGpuEntry& gpu = entry.gpus[g];
      EXPECT_EQ(gpu.name, c.expected[i].gpus[g]);
      EXPECT_EQ(gpu.luid, 0u);
      EXPECT_EQ(gpu.gpu_id_size, 256);
      // The identifier is the device's UUID, found by the name it was listed under.
      const fake::Device* source = nullptr;
      // Widening char by char is enough for the ASCII names of these cases. Names must differ
      // within a case, because the last match wins.
      for (const fake::Device& device : c.devices) {
        if (std::wstring(device.name.begin(), device.name.end()) == gpu.name) source = &device;
      }
      ASSERT_NE(source, nullptr);
      EXPECT_EQ(std::memcmp(gpu.gpu_id, source->uuid, 16), 0);
      // The 16 UUID bytes are followed by zeros up to the end of the array. The fatal check stops
      // at the first stray byte instead of reporting each one.
      for (std::size_t b = 16; b < sizeof(gpu.gpu_id); ++b) ASSERT_EQ(gpu.gpu_id[b], 0) << b;
    }
  }
  const fake::Counters counters = fake::GetCounters();
  // Two separate conditions: no context is left undestroyed, and none is still on the stack of
  // this thread, which is the one that ran the enumeration.
  EXPECT_EQ(counters.contexts_alive, 0);
  EXPECT_EQ(fake::ContextDepthOnThisThread(), 0);
  ExpectNoMisuse(counters);
}

// With GPU A decoding only H.264 and GPU B both codecs, AV1 lists B alone and H.264 lists A then
// B, in device order. AV1 comes before H.264 when both are present. A failure in initialisation,
// counting or context creation gives an empty list, not a partial one.
INSTANTIATE_TEST_SUITE_P(
    Machines, NvidiaEnumeration,
    ::testing::Values(
        MachineCase{"no_devices", {}, {}, {}},
        MachineCase{"h264_but_not_av1",
                    {Gpu(kUuidA, "GPU A", true, false)},
                    {},
                    {{"NVDEC_H264", {L"GPU A"}}}},
        MachineCase{"av1_and_h264",
                    {Gpu(kUuidA, "GPU A", true, true)},
                    {},
                    {{"NVDEC_AV1", {L"GPU A"}}, {"NVDEC_H264", {L"GPU A"}}}},
        MachineCase{"two_gpus_one_lacking_av1",
                    {Gpu(kUuidA, "GPU A", true, false), Gpu(kUuidB, "GPU B", true, true)},
                    {},
                    {{"NVDEC_AV1", {L"GPU B"}}, {"NVDEC_H264", {L"GPU A", L"GPU B"}}}},
        MachineCase{"a_gpu_decoding_neither", {Gpu(kUuidA, "GPU A", false, false)}, {}, {}},
        MachineCase{"compute_capability_0_is_skipped",
                    {Gpu(kUuidA, "GPU A", true, true, 0), Gpu(kUuidB, "GPU B", true, false)},
                    {},
                    {{"NVDEC_H264", {L"GPU B"}}}},
        MachineCase{"driver_initialisation_fails",
                    {Gpu(kUuidA, "GPU A", true, true)},
                    {fake::Failure::Init},
                    {}},
        MachineCase{"device_count_fails",
                    {Gpu(kUuidA, "GPU A", true, true)},
                    {fake::Failure::DeviceCount},
                    {}},
        MachineCase{"context_creation_fails",
                    {Gpu(kUuidA, "GPU A", true, true)},
                    {fake::Failure::ContextCreate},
                    {}}),
    [](const ::testing::TestParamInfo<MachineCase>& info) { return std::string(info.param.name); });

struct NameCase {
  const char* name;
  std::string utf8;
  std::wstring wide;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class NvidiaGpuName : public ::testing::TestWithParam<NameCase> {
 protected:
  void TearDown() override { fake::Reset(); }
};

TEST_P(NvidiaGpuName, is_the_utf8_name_as_wide_text) {
  fake::Reset();
  // H.264 only, so exactly one entry is expected. The placeholder name is replaced below by the
  // case's std::string.
  fake::Device device = Gpu(kUuidA, "", true, false);
  device.name = GetParam().utf8;
  fake::AddDevice(device);
  std::vector<VideoCodecEntry> entries;
  EnumerateNvidiaDecoders(&entries);
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0].gpus.size(), 1u);
  EXPECT_EQ(entries[0].gpus[0].name, GetParam().wide);
}

// Worked example: bytes C3 9C give 3 * 64 + 28 = 220, which is U+00DC. The literal with the
// invalid byte is split in two because the letter b would otherwise be read as another digit of
// the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Names, NvidiaGpuName,
    ::testing::Values(
        NameCase{"ascii", "Fake RTX 9090", L"Fake RTX 9090"},
        NameCase{"two_three_and_four_byte_sequences", "\xC3\x9C \xE6\xBC\xA2 \xF0\x9F\x8E\xAE",
                 L"\u00DC \u6F22 \U0001F3AE"},
        NameCase{"an_invalid_byte_becomes_the_replacement_character",
                 "a\xFF"
                 "b",
                 L"a\uFFFDb"},
        NameCase{"empty", "", L""},
        // The runtime's field holds 256 bytes and need not be terminated; 255 characters remain.
        NameCase{"a_full_unterminated_field", std::string(256, 'n'), std::wstring(255, L'n')}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorix::video::testing
