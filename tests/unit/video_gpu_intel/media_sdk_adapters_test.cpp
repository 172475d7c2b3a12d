// The Media SDK path's adapter-ordinal rules on adapter lists the test writes: which
// implementation the back-end opens for a LUID, and which row names implementation i in the
// enumeration. (Under Wine the same rules run against Wine's single DXGI adapter.)
#include "video/decode/qsv/media_sdk_adapters.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quorix::video {
namespace {

// An undescribed adapter keeps its ordinal but loses its vendor, LUID and name, whatever the
// caller passed. It still takes up a place in the numbering.
DxgiAdapterRecord Adapter(std::uint32_t ordinal, std::uint32_t vendor, std::uint64_t luid,
                          bool described = true, bool dxgi_device = true) {
  DxgiAdapterRecord record;
  record.ordinal = ordinal;
  record.described = described;
  record.supports_dxgi_device = dxgi_device;
  record.vendor_id = described ? vendor : 0;
  record.luid = described ? luid : 0;
  record.name = described ? L"adapter " + std::to_wstring(ordinal) : L"";
  return record;
}

constexpr std::uint32_t kNvidia = 0x10DE;
constexpr std::uint32_t kIntel = kIntelVendorId;

// One adapter list, the LUID to look for and the implementation that must be chosen.
struct ImplementationCase {
  const char* name;
  std::vector<DxgiAdapterRecord> adapters;
  std::uint64_t luid;
  mfx::mfxIMPL expected;  // 0: no session
};

void PrintTo(const ImplementationCase& c, std::ostream* out) { *out << c.name; }

// The position counts adapters of all vendors, not just Intel ones. In ThirdAndFourth, LUID 4
// belongs to ordinal 3, which gives the fourth value, 0x307, although it is only the second Intel
// adapter. In FifthIsBeyondTheRuntime the match has ordinal 4, for which there is no
// implementation, so the answer is 0.
const ImplementationCase kImplementations[] = {
    {"IntelFirst", {Adapter(0, kIntel, 0x10), Adapter(1, kNvidia, 0x20)}, 0x10, 0x302},
    {"IntelSecondOpensHardware2",
     {Adapter(0, kNvidia, 0x20), Adapter(1, kIntel, 0x10)},
     0x10,
     0x305},
    {"ThirdAndFourth",
     {Adapter(0, kNvidia, 1), Adapter(1, kNvidia, 2), Adapter(2, kIntel, 3), Adapter(3, kIntel, 4)},
     4,
     0x307},
    {"FifthIsBeyondTheRuntime",
     {Adapter(0, kNvidia, 1), Adapter(1, kNvidia, 2), Adapter(2, kNvidia, 3),
      Adapter(3, kNvidia, 4), Adapter(4, kIntel, 5)},
     5,
     0},
    {"UndescribedAdapterStillCounts",
     {Adapter(0, 0, 0, false), Adapter(1, kIntel, 0x10)},
     0x10,
     0x305},
    {"LuidOfAnotherVendorIsNotIntel", {Adapter(0, kNvidia, 0x10)}, 0x10, 0},
    {"NoAdapterWithThatLuid", {Adapter(0, kIntel, 0x10)}, 0x11, 0},
    {"NoAdaptersAtAll", {}, 0, 0},
};

class MediaSdkImplementationTest : public ::testing::TestWithParam<ImplementationCase> {};

TEST_P(MediaSdkImplementationTest, OrdinalOfTheFirstIntelAdapterWithTheLuid) {
  EXPECT_EQ(MediaSdkImplementationFor(GetParam().adapters, GetParam().luid), GetParam().expected);
}

// Names must be unique and valid in a test name, as they are used as its suffix.
INSTANTIATE_TEST_SUITE_P(Adapters, MediaSdkImplementationTest,
                         ::testing::ValuesIn(kImplementations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MediaSdkRows, ImplementationITakesTheRowOfOrdinalIPossiblyEmpty) {
  // One adapter for each outcome: another vendor, a usable Intel one, an Intel one without DXGI
  // device support, and one that is not described.
  const std::vector<DxgiAdapterRecord> adapters = {
      Adapter(0, kNvidia, 0x20), Adapter(1, kIntel, 0x10), Adapter(2, kIntel, 0x30, true, false),
      Adapter(3, 0, 0, false)};
  struct Expected {
    std::wstring name;
    std::uint64_t luid;
  };
  // Only ordinal 1 fills its row. The fifth expectation is for index 4, one past the last adapter,
  // which must give an empty row too.
  const Expected expected[] = {{L"", 0}, {L"adapter 1", 0x10}, {L"", 0}, {L"", 0}, {L"", 0}};
  for (int i = 0; i < 5; ++i) {
    const MediaSdkAdapterRow row = MediaSdkRowFor(adapters, i);
    EXPECT_EQ(row.name, expected[i].name) << i;
    EXPECT_EQ(row.luid, expected[i].luid) << i;
  }
}

// The values jump from 0x302 to 0x305, so they can't be had by adding the index to the first one.
// Indexes 4 and -1 lie just outside the range on either side and must both give 0, the value for
// no implementation.
TEST(MediaSdkRows, HardwareImplementationsInOrder) {
  EXPECT_EQ(MediaSdkHardware(0), 0x302);
  EXPECT_EQ(MediaSdkHardware(1), 0x305);
  EXPECT_EQ(MediaSdkHardware(2), 0x306);
  EXPECT_EQ(MediaSdkHardware(3), 0x307);
  EXPECT_EQ(MediaSdkHardware(4), 0);
  EXPECT_EQ(MediaSdkHardware(-1), 0);
}

}  // namespace
}  // namespace quorix::video
