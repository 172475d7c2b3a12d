// The Intel section of the codec enumeration through the fake oneVPL dispatcher (the test runs
// with the complete fake dispatcher and the fake Media SDK runtime on its library path). Each case
// scripts the machine's GPUs and checks the entries, their GPUs in probing order, and that every
// loader, session, description and decoder the probe opened was closed again.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fake_intel_runtime.h"
#include "video/decode/codec_enumeration.h"
#include "video/decode/qsv/mfx_api.h"

namespace quorix::video {
namespace {

using testing::FakeIntelRuntime;
using testing::IntelGpu;
using testing::MachineWith;

// An empty list means that the codec's entry must be absent altogether, not present without GPUs.
struct Expected {
  std::vector<std::uint64_t> av1;   // LUIDs of the GPUs under "MFX_AV1", in order
  std::vector<std::uint64_t> h264;  // under "MFX_H264"
};

struct EnumerationCase {
  const char* name;
  FakeMfxScript script;
  Expected expected;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name;
// without it a failure would show the struct's raw bytes.
void PrintTo(const EnumerationCase& c, std::ostream* out) { *out << c.name; }

// Takes the GPU by value and returns the changed copy, so calls can be nested inside a MachineWith
// list.
FakeMfxImplementation WithMax(FakeMfxImplementation gpu, std::uint32_t w, std::uint32_t h) {
  gpu.max_width = w;
  gpu.max_height = h;
  return gpu;
}

// The member pointer lets one helper change whichever int field a case needs, for example
// enum_status to -1 or luid_valid to 0, while the GPU's other fields keep what IntelGpu gave them.
FakeMfxImplementation With(FakeMfxImplementation gpu, int FakeMfxImplementation::*field,
                           int value) {
  gpu.*field = value;
  return gpu;
}

// The scripted GPU is capable of both codecs, so an empty result can only come from the loader
// failing.
FakeMfxScript LoaderFails() {
  FakeMfxScript script = MachineWith({IntelGpu(0x1111)});
  script.loader_fails = 1;
  return script;
}

// Past its last implementation the dispatcher keeps answering with an error other than "not
// found": the walk must still end.
FakeMfxScript EndlessErrors() {
  FakeMfxScript script = MachineWith({IntelGpu(0x1212)});
  script.never_not_found = 1;
  return script;
}

// In each row the expected lists come in the order of Expected, AV1 first and then H.264. In
// TwoGpusOneLackingAv1, GPU 0x31 has AV1 switched off, so AV1 lists only 0x32 while H.264 lists
// 0x31 and 0x32 in script order. The failure cases pair a broken GPU with a working one where the
// probe must carry on past the broken one.
const EnumerationCase kCases[] = {
    {"NoGpu", MachineWith({}), {{}, {}}},
    {"OneGpuBothCodecs",
     MachineWith({IntelGpu(0x0000000100000abcull)}),
     {{0x0000000100000abcull}, {0x0000000100000abcull}}},
    {"H264ButNotAv1", MachineWith({IntelGpu(0x22, true, false)}), {{}, {0x22}}},
    {"Av1ButNotH264", MachineWith({IntelGpu(0x23, false, true)}), {{0x23}, {}}},
    {"TwoGpusOneLackingAv1",
     MachineWith({IntelGpu(0x31, true, false), IntelGpu(0x32)}),
     {{0x32}, {0x31, 0x32}}},
    // The AV1 test asks for 7680 x 4320, the H.264 test for 3840 x 2160.
    {"UhdOnlyGpuFailsTheAv1SizeTest",
     MachineWith({WithMax(IntelGpu(0x41), 3840, 2160)}),
     {{}, {0x41}}},
    {"HdOnlyGpuFailsBothSizeTests", MachineWith({WithMax(IntelGpu(0x42), 1920, 1080)}), {{}, {}}},
    {"LuidNotValidListsLuidZero",
     MachineWith({With(IntelGpu(0x51), &FakeMfxImplementation::luid_valid, 0)}),
     {{0}, {0}}},
    {"EnumerationErrorSkipsOnlyThatIndex",
     MachineWith({With(IntelGpu(0x61), &FakeMfxImplementation::enum_status, -1), IntelGpu(0x62)}),
     {{0x62}, {0x62}}},
    {"SessionFailureSkipsThatGpu",
     MachineWith({With(IntelGpu(0x71), &FakeMfxImplementation::create_session_fails, 1),
                  IntelGpu(0x72, true, false)}),
     {{}, {0x72}}},
    {"VersionQueryFailureSkipsThatGpu",
     MachineWith({IntelGpu(0x81, true, false),
                  With(IntelGpu(0x82), &FakeMfxImplementation::query_version_fails, 1)}),
     {{}, {0x81}}},
    {"NullLoaderListsNothing", LoaderFails(), {{}, {}}},
    {"DispatcherThatNeverSaysNotFoundStillEnds", EndlessErrors(), {{0x1212}, {0x1212}}},
};

class IntelVplEnumerationTest : public ::testing::TestWithParam<EnumerationCase> {};

// Gathers GPUs from every entry with this id, so a codec listed twice would show up as repeated
// LUIDs. The name and id size checks don't stop the walk, so the caller still gets the full list
// to compare. An id with no entry gives an empty list.
std::vector<std::uint64_t> LuidsOf(const std::vector<VideoCodecEntry>& entries, const char* id) {
  std::vector<std::uint64_t> luids;
  for (const VideoCodecEntry& entry : entries) {
    if (entry.id != id) continue;
    for (const VideoCodecGpuEntry& gpu : entry.gpus) {
      luids.push_back(gpu.luid);
      EXPECT_TRUE(gpu.name.empty()) << "no DXGI on this platform, so no name";
      EXPECT_EQ(gpu.gpu_id_size, 0);
    }
  }
  return luids;
}

TEST_P(IntelVplEnumerationTest, ListsTheGpusThatPassEachTest) {
  FakeIntelRuntime vpl(mfx::kVplLibraryName);
  ASSERT_TRUE(vpl.ok()) << "the fake dispatcher must be on the library path";
  // The script has to be in place before the enumeration, which opens the same library by itself
  // while this handle keeps it loaded.
  vpl.Script(GetParam().script);

  std::vector<VideoCodecEntry> entries;
  EnumerateIntelDecoders(&entries);

  const Expected& expected = GetParam().expected;
  std::vector<std::string> ids;
  for (const VideoCodecEntry& entry : entries) ids.push_back(entry.id);
  // Derives the entry ids from the LUID lists: AV1 comes before H.264, and a codec with no GPU
  // adds nothing. Expecting {{}, {0x22}} therefore demands exactly one entry, MFX_H264, and
  // comparing whole vectors also catches a wrong order or an extra entry.
  std::vector<std::string> expected_ids;
  if (!expected.av1.empty()) expected_ids.push_back("MFX_AV1");
  if (!expected.h264.empty()) expected_ids.push_back("MFX_H264");
  EXPECT_EQ(ids, expected_ids);
  EXPECT_EQ(LuidsOf(entries, "MFX_AV1"), expected.av1);
  EXPECT_EQ(LuidsOf(entries, "MFX_H264"), expected.h264);

  // Read after the enumeration has returned, so these counts show what it left open. They must be
  // zero in the failing cases too, such as a version query that fails on a session already
  // created.
  const FakeMfxLog log = vpl.Log();
  EXPECT_EQ(log.open_loaders, 0);
  EXPECT_EQ(log.open_sessions, 0);
  EXPECT_EQ(log.outstanding_descriptions, 0);
  EXPECT_EQ(log.open_decoders, 0);
  EXPECT_EQ(log.init_calls, 0) << "the dispatcher path opens sessions through the loader";
}

// The case name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Machines, IntelVplEnumerationTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IntelVplEnumerationStrings, EntriesCarryTheirExactTexts) {
  FakeIntelRuntime vpl(mfx::kVplLibraryName);
  ASSERT_TRUE(vpl.ok());
  vpl.Script(MachineWith({IntelGpu(0x99)}));
  std::vector<VideoCodecEntry> entries;
  EnumerateIntelDecoders(&entries);
  // Fatal on purpose: the lines below index both entries and would read past the end of a shorter
  // list.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "MFX_AV1");
  EXPECT_EQ(entries[0].display_name, "AV1 (Intel QSV)");
  EXPECT_EQ(entries[0].codec_name, "AV1");
  EXPECT_TRUE(entries[0].hardware);
  EXPECT_EQ(entries[1].id, "MFX_H264");
  EXPECT_EQ(entries[1].display_name, "H.264 (Intel QSV)");
  EXPECT_EQ(entries[1].codec_name, "AVC");
  EXPECT_TRUE(entries[1].hardware);
}

TEST(IntelVplEnumerationStrings, AppendsAfterWhatTheListAlreadyHolds) {
  FakeIntelRuntime vpl(mfx::kVplLibraryName);
  ASSERT_TRUE(vpl.ok());
  // With AV1 off the probe adds a single entry, so the list grows from one to two and the new one
  // must sit at index 1.
  vpl.Script(MachineWith({IntelGpu(0x98, true, false)}));
  std::vector<VideoCodecEntry> entries(1);
  entries[0].id = "earlier";
  EnumerateIntelDecoders(&entries);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "earlier");
  EXPECT_EQ(entries[1].id, "MFX_H264");
}

}  // namespace
}  // namespace quorix::video
