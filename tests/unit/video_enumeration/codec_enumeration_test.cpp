// The decoder list: the software entry is always last and exactly as offered to the user; with no
// vendor runtime installed it is the only entry; Init hands the same list to the application.
#include "video/decode/codec_enumeration.h"

#include <gtest/gtest.h>

#include <quorix/player/player.hpp>

#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "video/decode/amf/amf_decoder.h"

namespace quorix::video {
namespace {

// The runtime file names the vendor sections load on this platform.
#if defined(_WIN32)
const char* const kVendorRuntimes[] = {"libvpl.dll", "libmfxhw64.dll", "amfrt64.dll", "nvcuda.dll",
                                       "nvcuvid.dll"};
#else
const char* const kVendorRuntimes[] = {"libvpl.so.2", "libmfxhw64.so.1", "libamfrt64.so.1",
                                       "libcuda.so.1", "libnvcuvid.so.1"};
#endif

std::string InstalledRuntime() {
  for (const char* name : kVendorRuntimes) {
    if (platform::DynamicLibrary::Open(name)) return name;
  }
  return {};
}

struct FixedEntry {
  const char* id;
  const char* display_name;
  const char* codec_name;
  bool hardware;
};

// Every entry the list may carry, in list order, with the texts the application shows.
const FixedEntry kEntries[] = {
    {"MFX_AV1", "AV1 (Intel QSV)", "AV1", true},
    {"MFX_H264", "H.264 (Intel QSV)", "AVC", true},
    {"AMF_AV1", "AV1 (AMD UVD/VCN)", "AV1", true},
    {"AMF_H264", "H.264 (AMD UVD/VCN)", "AVC", true},
    {"NVDEC_AV1", "AV1 (NVIDIA NVDEC)", "AV1", true},
    {"NVDEC_H264", "H.264 (NVIDIA NVDEC)", "AVC", true},
    {"OpenH264", "H.264 (OpenH264)", "AVC", false},
    {"DAV1D_AV1", "AV1 (dav1d)", "AV1", false},
};

// The software decoders that close every list, in order.
const std::vector<std::string> kSoftwareIds = {
    "OpenH264",
#if defined(QUORIX_HAVE_DAV1D)
    "DAV1D_AV1",
#endif
};

std::vector<std::string> LastIds(const std::vector<VideoCodecEntry>& entries, std::size_t count) {
  std::vector<std::string> ids;
  for (std::size_t i = entries.size() > count ? entries.size() - count : 0; i < entries.size();
       ++i) {
    ids.push_back(entries[i].id);
  }
  return ids;
}

// Whatever the machine has: every entry is one of the fixed ones with its exact texts, in the
// fixed order, each at most once; hardware entries have GPUs, the software entries have none and
// come last.
TEST(CodecEnumeration, EntriesFollowTheFixedTableInOrder) {
  std::vector<VideoCodecEntry> entries;
  EnumerateDecoders(&entries);
  ASSERT_FALSE(entries.empty());
  std::size_t next = 0;
  for (const VideoCodecEntry& entry : entries) {
    while (next < std::size(kEntries) && entry.id != kEntries[next].id) ++next;
    ASSERT_LT(next, std::size(kEntries)) << "unknown or out-of-order entry " << entry.id;
    const FixedEntry& fixed = kEntries[next++];
    EXPECT_EQ(entry.display_name, fixed.display_name) << entry.id;
    EXPECT_EQ(entry.codec_name, fixed.codec_name) << entry.id;
    EXPECT_EQ(entry.hardware, fixed.hardware) << entry.id;
    EXPECT_EQ(entry.gpus.empty(), !fixed.hardware) << entry.id;
  }
  EXPECT_EQ(LastIds(entries, kSoftwareIds.size()), kSoftwareIds);
}

TEST(CodecEnumeration, NoVendorRuntimeGivesExactlyTheSoftwareDecoders) {
  const std::string installed = InstalledRuntime();
  if (!installed.empty()) GTEST_SKIP() << "a vendor runtime is installed here: " << installed;
  std::vector<VideoCodecEntry> entries;
  EnumerateDecoders(&entries);
  ASSERT_EQ(entries.size(), kSoftwareIds.size());
  // OpenH264 stays at index 0, where applications written for the H.264-only list found it.
  EXPECT_EQ(entries[0].id, "OpenH264");
  EXPECT_EQ(entries[0].display_name, "H.264 (OpenH264)");
  EXPECT_EQ(entries[0].codec_name, "AVC");
  EXPECT_FALSE(entries[0].hardware);
  EXPECT_TRUE(entries[0].gpus.empty());
#if defined(QUORIX_HAVE_DAV1D)
  EXPECT_EQ(entries[1].id, "DAV1D_AV1");
  EXPECT_EQ(entries[1].display_name, "AV1 (dav1d)");
  EXPECT_EQ(entries[1].codec_name, "AV1");
  EXPECT_FALSE(entries[1].hardware);
  EXPECT_TRUE(entries[1].gpus.empty());
#endif
}

// Without its runtime the AMD section adds nothing; on Linux it adds nothing even with one (no
// DXGI adapters for it), which tests/unit/video_gpu_amd shows with the fake runtime.
TEST(CodecEnumeration, AmdSectionWithoutRuntimeAppendsNothing) {
  if (platform::DynamicLibrary::Open(
#if defined(_WIN32)
          "amfrt64.dll"
#else
          "libamfrt64.so.1"
#endif
          )) {
    GTEST_SKIP() << "an AMD runtime is installed here";
  }
  std::vector<VideoCodecEntry> entries(1);
  entries[0].id = "kept";
  EnumerateAmdDecoders(&entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, "kept");
  EnumerateAmdDecoders(nullptr);  // no list: nothing to do, no crash

  // The back-end of the same vendor cannot open either.
  AMFDecoder decoder;
  EXPECT_FALSE(decoder.loaded());
  decoder.codec = VideoCodecType::H264;
  CodecConfig config;
  EXPECT_FALSE(decoder.Init(nullptr, &config));
  decoder.Close();
}

// Init builds the player's list from the enumeration: the application sees the same entries, in
// the same order, with the same texts and GPU counts.
TEST(CodecEnumeration, InitOffersTheEnumeratedList) {
  std::vector<VideoCodecEntry> expected;
  EnumerateDecoders(&expected);
  player::QuorixPlayer player;
  ASSERT_TRUE(player.Init());
  const auto& codecs = player.EnumerateVideoCodecs();
  ASSERT_EQ(codecs.size(), expected.size());
  for (std::size_t i = 0; i < codecs.size(); ++i) {
    EXPECT_EQ(codecs[i]->name(), expected[i].id);
    EXPECT_EQ(codecs[i]->description(), expected[i].display_name);
    EXPECT_EQ(codecs[i]->codec(), expected[i].codec_name);
    EXPECT_EQ(codecs[i]->hardware(), expected[i].hardware);
    EXPECT_EQ(codecs[i]->gpus().size(), expected[i].gpus.size());
  }
  ASSERT_GE(codecs.size(), kSoftwareIds.size());
  EXPECT_EQ(codecs[codecs.size() - kSoftwareIds.size()]->name(), "OpenH264");
  EXPECT_EQ(codecs.back()->name(), kSoftwareIds.back());
}

}  // namespace
}  // namespace quorix::video
