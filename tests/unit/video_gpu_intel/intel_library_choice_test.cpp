// Which Intel runtime the back-end and the enumeration use, in the machine set-ups where it
// matters. Each suite runs in its own test process whose library path holds only the fakes of
// that set-up (see CMakeLists.txt):
//   IntelIncompleteVpl: a dispatcher lacking one of its own entry points (one variant of the
//                       fake per missing entry point), plus the Media SDK runtime;
//   IntelMediaSdkOnly:  the Media SDK runtime alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_intel_runtime.h"
#include "video/decode/codec_enumeration.h"
#include "video/decode/qsv/mfx_api.h"
#include "video/decode/qsv/mfx_decoder.h"
#include "video/decode/video_decoder.h"

namespace quorix::video {
namespace {

using testing::FakeIntelRuntime;
using testing::IntelGpu;
using testing::MachineWith;

// The complete oneVPL machine: both libraries answer with a capable GPU, so only the library
// choice can keep the Intel entries out.
void ScriptCapableGpu(FakeIntelRuntime& runtime) {
  runtime.Script(MachineWith({IntelGpu(0x1234), IntelGpu(0x5678)}));
}

std::vector<std::string> IntelIds() {
  std::vector<VideoCodecEntry> entries;
  EnumerateIntelDecoders(&entries);
  std::vector<std::string> ids;
  for (const VideoCodecEntry& entry : entries) ids.push_back(entry.id);
  return ids;
}

TEST(IntelIncompleteVpl, NoIntelEntryAndNoBackEndEvenWithTheMediaSdkPresent) {
  FakeIntelRuntime vpl(mfx::kVplLibraryName);
  FakeIntelRuntime sdk(mfx::kMediaSdkLibraryName);
  ASSERT_TRUE(vpl.ok());
  ASSERT_TRUE(sdk.ok());
  // The set-up is what it claims: exactly one dispatcher entry point is missing.
  int missing = 0;
  for (const char* name :
       {"MFXLoad", "MFXUnload", "MFXCreateConfig", "MFXSetConfigFilterProperty",
        "MFXEnumImplementations", "MFXCreateSession", "MFXDispReleaseImplDescription",
        "MFXQueryAdapters", "MFXQueryAdaptersDecode", "MFXQueryAdaptersNumber"}) {
    if (vpl.library()->Symbol(name) == nullptr) ++missing;
  }
  ASSERT_EQ(missing, 1);
  ScriptCapableGpu(vpl);
  ScriptCapableGpu(sdk);

  EXPECT_TRUE(IntelIds().empty());

  VideoDecoder decoder;
  decoder.kind = DecoderKind::MFX;
  decoder.codec = VideoCodecType::H264;
  decoder.adapter_luid = 0x1234;
  EXPECT_FALSE(decoder.CreateBackend());
  auto* backend = dynamic_cast<MFXDecoder*>(decoder.backend.get());
  ASSERT_NE(backend, nullptr);
  decoder.DestroyBackend();

  for (const FakeIntelRuntime* runtime : {&vpl, &sdk}) {
    const FakeMfxLog log = runtime->Log();
    EXPECT_EQ(log.open_loaders, 0);
    EXPECT_EQ(log.init_calls, 0);
    EXPECT_EQ(log.create_session_calls, 0);
    EXPECT_EQ(log.query_calls, 0);
  }
}

TEST(IntelIncompleteVpl, BackEndStaysOnTheDispatcherUnloaded) {
  FakeIntelRuntime vpl(mfx::kVplLibraryName);
  ASSERT_TRUE(vpl.ok());
  MFXDecoder decoder;
  EXPECT_EQ(decoder.dispatcher(), MFXDecoder::kVpl);
  EXPECT_FALSE(decoder.loaded());
  decoder.codec = VideoCodecType::H264;
  EXPECT_FALSE(decoder.Init(nullptr, nullptr));
  decoder.Close();
}

TEST(IntelMediaSdkOnly, BackEndLoadsTheRuntimeButFindsNoAdapterWithoutDxgi) {
  FakeIntelRuntime sdk(mfx::kMediaSdkLibraryName);
  ASSERT_TRUE(sdk.ok());
  ASSERT_EQ(platform::DynamicLibrary::Open(mfx::kVplLibraryName), nullptr)
      << "this set-up must not find a dispatcher";
  ScriptCapableGpu(sdk);

  for (const std::uint64_t luid : {std::uint64_t{0}, std::uint64_t{0x1234}}) {
    MFXDecoder decoder;
    EXPECT_EQ(decoder.dispatcher(), MFXDecoder::kMediaSdk);
    EXPECT_TRUE(decoder.loaded());
    decoder.codec = VideoCodecType::H264;
    decoder.adapter_luid = luid;
    EXPECT_FALSE(decoder.Init(nullptr, nullptr)) << luid;
    decoder.Close();
    EXPECT_EQ(decoder.dispatcher(), MFXDecoder::kNone);
  }
  EXPECT_EQ(sdk.Log().init_calls, 0);
}

TEST(IntelMediaSdkOnly, EnumerationListsNothingWithoutDxgiAdapters) {
  FakeIntelRuntime sdk(mfx::kMediaSdkLibraryName);
  ASSERT_TRUE(sdk.ok());
  ScriptCapableGpu(sdk);
  EXPECT_TRUE(IntelIds().empty());
  const FakeMfxLog log = sdk.Log();
  EXPECT_EQ(log.init_calls, 0);
  EXPECT_EQ(log.open_sessions, 0);
}

}  // namespace
}  // namespace quorix::video
