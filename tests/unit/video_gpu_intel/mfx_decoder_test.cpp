// MFXDecoder through the fake oneVPL dispatcher, driven through the decoder front the way the
// presentation thread drives it. H.264 clips are made by libx264 at test time and every picture
// taken is compared byte for byte with ffmpeg's decode of the same clip, read exactly as the
// presentation reads the NV12 hand-off (pitch Nv12Pitch(width)); under AddressSanitizer a read
// outside the back-end's planes fails the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fake_intel_runtime.h"
#include "h264_clip.h"
#include "video/decode/qsv/mfx_api.h"
#include "video/decode/qsv/mfx_decoder.h"
#include "video/decode/video_decoder.h"

namespace quorix::video {
namespace {

using testing::ClipSpec;
using testing::FakeIntelRuntime;
using testing::H264Clip;
using testing::I420Bytes;
using testing::IntelGpu;
using testing::MachineWith;
using testing::MakeH264Clip;
using testing::NalType;
using testing::RenumberingStreamUnits;
using testing::SplitAnnexB;
using Unit = std::vector<std::uint8_t>;

constexpr std::uint64_t kLuid = 0x0000000200001234ull;

struct Picture {
  int width = 0;
  int height = 0;
  Unit i420;
};

// What the presentation reads from the NV12 planes, unpacked to I420 for comparison.
Unit ReadNv12(const DecoderImpl& backend, int width, int height) {
  const int pitch = Nv12Pitch(width);
  const int cw = ChromaWidth(width), ch = Nv12ChromaRows(height);
  Unit out;
  out.reserve(I420Bytes(width, height));
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* line = backend.y_plane + static_cast<std::ptrdiff_t>(row) * pitch;
    out.insert(out.end(), line, line + width);
  }
  for (int plane = 0; plane < 2; ++plane) {
    for (int row = 0; row < ch; ++row) {
      const std::uint8_t* line = backend.uv_plane + static_cast<std::ptrdiff_t>(row) * pitch;
      for (int col = 0; col < cw; ++col) out.push_back(line[2 * col + plane]);
    }
  }
  return out;
}

class MfxDecoderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vpl_.ok()) << "the fake dispatcher must be on the library path";
  }

  // Scripts the machine and opens the back-end for `codec` on kLuid.
  bool Open(FakeMfxScript script, VideoCodecType codec, const Unit* sps = nullptr,
            const Unit* pps = nullptr) {
    vpl_.Script(script);
    decoder_.kind = DecoderKind::MFX;
    decoder_.codec = codec;
    decoder_.adapter_luid = kLuid;
    decoder_.config = CodecConfig{};
    if (sps != nullptr) {
      decoder_.config.sps = sps->data();
      decoder_.config.sps_size = sps->size();
    }
    if (pps != nullptr) {
      decoder_.config.pps = pps->data();
      decoder_.config.pps_size = pps->size();
    }
    return decoder_.CreateBackend();
  }

  // Decodes one unit; returns whether a picture was taken.
  bool Feed(const Unit& unit) {
    decoder_.backend->Decode(unit.data(), static_cast<std::int32_t>(unit.size()), nullptr);
    if (decoder_.picture_count != 1) return false;
    EXPECT_EQ(decoder_.pixel_format, PixelFormat::NV12);
    pictures_.push_back({decoder_.width, decoder_.height,
                         ReadNv12(*decoder_.backend, decoder_.width, decoder_.height)});
    return true;
  }

  void TearDown() override {
    decoder_.DestroyBackend();
    const FakeMfxLog log = vpl_.Log();
    EXPECT_EQ(log.open_sessions, 0);
    EXPECT_EQ(log.open_loaders, 0);
    EXPECT_EQ(log.open_decoders, 0);
    EXPECT_EQ(log.outstanding_descriptions, 0);
    EXPECT_EQ(log.bitstream_overruns, 0);
    EXPECT_EQ(log.surface_overruns, 0);
    EXPECT_EQ(log.set_handle_calls, 0) << "decoding runs without a device handle";
  }

  FakeIntelRuntime vpl_{mfx::kVplLibraryName};
  VideoDecoder decoder_;
  std::vector<Picture> pictures_;
};

// A clip split into what the back-end sees: parameter sets for the configuration, slices to feed.
struct Stream {
  Unit sps, pps;
  std::vector<Unit> slices;
  std::vector<Unit> all;  // every NAL unit in order
  Unit reference;         // ffmpeg's I420 pictures back to back
};

std::optional<Stream> MakeStream(const ClipSpec& spec) {
  std::optional<H264Clip> clip = MakeH264Clip(spec);
  if (!clip) return std::nullopt;
  Stream stream;
  stream.reference = clip->reference;
  for (Unit& unit : SplitAnnexB(clip->stream)) {
    const int type = NalType(unit);
    if (type == 7 && stream.sps.empty()) stream.sps = unit;
    if (type == 8 && stream.pps.empty()) stream.pps = unit;
    if (type == 1 || type == 5) stream.slices.push_back(unit);
    stream.all.push_back(std::move(unit));
  }
  return stream;
}

Unit ReferencePicture(const Stream& stream, int index, int width, int height) {
  const std::size_t bytes = I420Bytes(width, height);
  const auto begin = stream.reference.begin() + static_cast<std::ptrdiff_t>(index * bytes);
  return Unit(begin, begin + static_cast<std::ptrdiff_t>(bytes));
}

struct ClipCase {
  const char* name;
  ClipSpec spec;
  int hold_pictures;             // the runtime hands pictures out only on the drain call
  std::uint16_t crop_x, crop_y;  // where the picture sits in the surface
  std::uint32_t pitch;           // of the surfaces: the allocation width rounded up to 32
  std::uint16_t surface_height;  // Info.Height of the surfaces
  bool in_place;                 // the surface itself is handed on, without a copy
};

void PrintTo(const ClipCase& c, std::ostream* out) { *out << c.name; }

const ClipCase kClips[] = {
    {"Pitch32Matches", ClipSpec(320, 240, 12), 0, 0, 0, 320, 240, true},
    {"DrainHandsOutHeldPictures", ClipSpec(320, 240, 12), 1, 0, 0, 320, 240, true},
    {"PitchWiderThanPictureIsRepacked", ClipSpec(200, 120, 12), 0, 0, 0, 224, 128, false},
    {"PictureOffsetInSurfaceIsRepacked", ClipSpec(160, 96, 12), 0, 8, 2, 192, 112, false},
    {"FullHdSurfacesAre1088RowsReported1080", ClipSpec(1920, 1080, 3, 3), 0, 0, 0, 1920, 1088,
     true},
};

class MfxDecoderClipTest : public MfxDecoderFixture,
                           public ::testing::WithParamInterface<ClipCase> {};

TEST_P(MfxDecoderClipTest, PicturesEqualFfmpegsDecode) {
  const ClipCase& clip_case = GetParam();
  std::optional<Stream> stream = MakeStream(clip_case.spec);
  if (!stream) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_FALSE(stream->slices.empty());
  FakeMfxScript script = MachineWith({IntelGpu(0x77), IntelGpu(kLuid)});
  script.hold_pictures = clip_case.hold_pictures;
  script.crop_x = clip_case.crop_x;
  script.crop_y = clip_case.crop_y;
  ASSERT_TRUE(Open(script, VideoCodecType::H264, &stream->sps, &stream->pps));

  for (const Unit& slice : stream->slices) {
    EXPECT_TRUE(Feed(slice));
    const FakeMfxLog log = vpl_.Log();
    EXPECT_EQ(log.last_out_pitch, clip_case.pitch);
    EXPECT_EQ(log.last_out_height, clip_case.surface_height);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(decoder_.backend->y_plane) == log.last_out_y,
              clip_case.in_place);
  }
  const int w = clip_case.spec.width, h = clip_case.spec.height;
  ASSERT_EQ(pictures_.size(), stream->slices.size());
  ASSERT_EQ(stream->reference.size(), I420Bytes(w, h) * pictures_.size());
  for (std::size_t i = 0; i < pictures_.size(); ++i) {
    EXPECT_EQ(pictures_[i].width, w);
    EXPECT_EQ(pictures_[i].height, h);
    EXPECT_TRUE(pictures_[i].i420 == ReferencePicture(*stream, static_cast<int>(i), w, h))
        << "picture " << i;
  }
  const FakeMfxLog log = vpl_.Log();
  EXPECT_EQ(log.last_codec_id, mfx::MFX_CODEC_AVC);
  EXPECT_EQ(log.last_async_depth, 1);
  EXPECT_EQ(log.last_io_pattern, mfx::MFX_IOPATTERN_OUT_SYSTEM_MEMORY);
  EXPECT_EQ(log.decode_header_calls, 1) << "set up once, from the first unit";
  EXPECT_EQ(log.drain_calls, clip_case.hold_pictures != 0 ? static_cast<int>(pictures_.size()) : 0);
}

INSTANTIATE_TEST_SUITE_P(Clips, MfxDecoderClipTest, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

// The first buffer carries SPS + PPS + unit; later ones the unit alone. Each must fit 2 MiB.
TEST_F(MfxDecoderFixture, UnitsBeyondTheBitstreamBufferAreRefusedAndDecodingGoesOn) {
  std::optional<Stream> stream = MakeStream(ClipSpec(64, 48, 4, 4));
  if (!stream) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_EQ(stream->slices.size(), 4u);
  ASSERT_TRUE(
      Open(MachineWith({IntelGpu(kLuid)}), VideoCodecType::H264, &stream->sps, &stream->pps));
  constexpr std::size_t kCapacity = MFXDecoder::kBitstreamCapacity;
  const std::size_t prefix = stream->sps.size() + stream->pps.size();
  // Trailing zero bytes belong to no NAL unit, so a padded unit decodes like the plain one.
  auto padded = [](Unit unit, std::size_t size) {
    unit.resize(size, 0);
    return unit;
  };

  // With the parameter sets in front, one byte too many for the first buffer: no set-up at all.
  EXPECT_FALSE(Feed(padded(stream->slices[0], kCapacity - prefix + 1)));
  EXPECT_EQ(vpl_.Log().decode_header_calls, 0);
  // Exactly filling it works.
  EXPECT_TRUE(Feed(padded(stream->slices[0], kCapacity - prefix)));
  EXPECT_EQ(vpl_.Log().max_data_length, kCapacity);
  // Later units: the whole buffer is theirs; one byte more is refused before the runtime.
  EXPECT_TRUE(Feed(padded(stream->slices[1], kCapacity)));
  const int calls = vpl_.Log().decode_calls;
  EXPECT_FALSE(Feed(padded(stream->slices[2], kCapacity + 1)));
  EXPECT_EQ(vpl_.Log().decode_calls, calls);
  EXPECT_EQ(vpl_.Log().max_data_length, kCapacity);
  // A picture again right after (the refused unit's picture is simply missing).
  const std::size_t before = pictures_.size();
  Feed(stream->slices[2]);
  EXPECT_TRUE(Feed(stream->slices[3]) || pictures_.size() > before);
  EXPECT_EQ(pictures_[0].i420, ReferencePicture(*stream, 0, 64, 48));
  EXPECT_EQ(pictures_[1].i420, ReferencePicture(*stream, 1, 64, 48));
}

// The runtime carries each bitstream's timestamp to the surface of the picture it starts, so
// B-frames stamped by presentation time come out rising, each with its own unit's stamp.
TEST_F(MfxDecoderFixture, EveryPictureCarriesTheTimestampOfItsOwnUnit) {
  std::optional<Stream> stream =
      MakeStream(ClipSpec(160, 96, 12, 6, "high", "bframes=3:b-pyramid=normal"));
  if (!stream) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(
      Open(MachineWith({IntelGpu(kLuid)}), VideoCodecType::H264, &stream->sps, &stream->pps));
  std::vector<std::uint32_t> out;
  for (std::size_t k = 0; k < stream->slices.size(); ++k) {
    MediaFrame frame;
    frame.rtp_timestamp = testing::SliceStamp(k);
    const Unit& unit = stream->slices[k];
    decoder_.backend->Decode(unit.data(), static_cast<std::int32_t>(unit.size()), &frame);
    if (decoder_.picture_count == 1) out.push_back(decoder_.backend->picture_timestamp);
  }
  // The runtime's own decoder keeps the last pictures: the stream has no end here.
  EXPECT_EQ(testing::CheckSliceStamps(out, stream->slices.size(), true, 4), "");
}

TEST_F(MfxDecoderFixture, BadUnitsGiveNoPicture) {
  std::optional<Stream> stream = MakeStream(ClipSpec(64, 48, 2, 2));
  if (!stream) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(
      Open(MachineWith({IntelGpu(kLuid)}), VideoCodecType::H264, &stream->sps, &stream->pps));
  decoder_.picture_count = 5;
  decoder_.backend->Decode(nullptr, 10, nullptr);
  EXPECT_EQ(decoder_.picture_count, 0) << "input is always acknowledged";
  decoder_.backend->Decode(stream->slices[0].data(), 0, nullptr);
  decoder_.backend->Decode(stream->slices[0].data(), -4, nullptr);
  EXPECT_EQ(vpl_.Log().decode_header_calls, 0);
  EXPECT_TRUE(Feed(stream->slices[0]));
}

// A new sequence of another size mid-stream: the runtime says the parameters changed, the
// back-end sets up again from that unit and pictures continue at the new size.
TEST_F(MfxDecoderFixture, SizeChangeMidStreamSetsUpAgainAndPicturesContinue) {
  std::optional<Stream> first = MakeStream(ClipSpec(96, 64, 6, 6));
  std::optional<Stream> second = MakeStream(ClipSpec(128, 80, 6, 6));
  if (!first || !second) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(Open(MachineWith({IntelGpu(kLuid)}), VideoCodecType::H264, &first->sps, &first->pps));
  for (const Unit& slice : first->slices) EXPECT_TRUE(Feed(slice));
  for (const Unit& unit : second->all) Feed(unit);
  ASSERT_EQ(pictures_.size(), first->slices.size() + second->slices.size());
  EXPECT_GE(vpl_.Log().incompatible_reports, 1);
  for (std::size_t i = 0; i < second->slices.size(); ++i) {
    const Picture& picture = pictures_[first->slices.size() + i];
    EXPECT_EQ(picture.width, 128);
    EXPECT_EQ(picture.height, 80);
    EXPECT_TRUE(picture.i420 == ReferencePicture(*second, static_cast<int>(i), 128, 80)) << i;
  }
  EXPECT_EQ(decoder_.width, 128);
  EXPECT_EQ(decoder_.height, 80);
}

// The pipeline hands the back-end the sets that come in band through FeedParameterSet and the
// slices through Decode. An encoder that numbers each key frame's sets afresh (OpenH264's own
// does) must not cost a new session per group of pictures, and a second encoding at another
// size must go on at that size in the same session.
TEST_F(MfxDecoderFixture, SetsFedInBandKeepTheSessionAcrossKeyFramesAndSizes) {
  const struct {
    const char* name;
    int second_width, second_height;
  } cases[] = {{"renumbered_sets", 64, 48}, {"renumbered_then_larger", 128, 96}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Unit> units = RenumberingStreamUnits(c.second_width, c.second_height);
    ASSERT_FALSE(units.empty());
    const auto first_of = [&](int type) {
      return *std::find_if(units.begin(), units.end(),
                           [&](const Unit& u) { return NalType(u) == type; });
    };
    const Unit sps = first_of(7), pps = first_of(8);
    decoder_.DestroyBackend();
    pictures_.clear();
    ASSERT_TRUE(Open(MachineWith({IntelGpu(kLuid)}), VideoCodecType::H264, &sps, &pps));
    int slices = 0;
    for (const Unit& unit : units) {
      if (NalType(unit) == 7 || NalType(unit) == 8) {
        EXPECT_TRUE(decoder_.backend->FeedParameterSet(unit.data(),
                                                       static_cast<std::int32_t>(unit.size())));
      } else if (NalType(unit) == 1 || NalType(unit) == 5) {
        ++slices;
        EXPECT_TRUE(Feed(unit)) << "slice " << slices - 1;
      }
    }
    EXPECT_EQ(slices, 24);
    EXPECT_EQ(pictures_.size(), 24u);
    EXPECT_EQ(vpl_.Log().create_session_calls, 1);
    ASSERT_FALSE(pictures_.empty());
    EXPECT_EQ(pictures_.back().width, c.second_width);
    EXPECT_EQ(pictures_.back().height, c.second_height);
  }
}

// Failure switches of the fake: each gives no picture and no crash.
struct FailureCase {
  const char* name;
  void (*configure)(FakeMfxScript&);
  bool opens;           // Init succeeds
  int pictures;         // of the 4 units fed
  bool decoder_set_up;  // MFXVideoDECODE_Init ran
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

const FailureCase kFailures[] = {
    {"NoGpuWithThatLuid", [](FakeMfxScript& s) { s.implementations[0].luid = 0x999; }, false, 0,
     false},
    {"LuidNotValid", [](FakeMfxScript& s) { s.implementations[0].luid_valid = 0; }, false, 0,
     false},
    {"SessionCannotBeCreated",
     [](FakeMfxScript& s) { s.implementations[0].create_session_fails = 1; }, false, 0, false},
    {"NullLoader", [](FakeMfxScript& s) { s.loader_fails = 1; }, false, 0, false},
    {"DispatcherNeverSaysNotFound",
     [](FakeMfxScript& s) {
       s.implementations[0].luid = 0x999;
       s.never_not_found = 1;
     },
     false, 0, false},
    {"EnumerationErrorSkipsToTheNextIndex",
     [](FakeMfxScript& s) {
       s.implementations[1] = s.implementations[0];
       s.implementations[0].enum_status = -1;
       s.implementation_count = 2;
     },
     true, 4, true},
    {"SizeAboveTheGpuMaxima",
     [](FakeMfxScript& s) {
       s.implementations[0].max_width = 32;
       s.implementations[0].max_height = 32;
     },
     true, 0, false},
    {"SurfaceRequestAboveOurBound",
     [](FakeMfxScript& s) {
       s.io_surf_width = 65535;
       s.io_surf_height = 65535;
     },
     true, 0, false},
    {"NotNv12", [](FakeMfxScript& s) { s.header_fourcc = mfx::MakeFourCc('P', '0', '1', '0'); },
     true, 0, false},
    {"DecodeErrorFromTheThirdUnit",
     [](FakeMfxScript& s) {
       s.decode_error_status = mfx::MFX_ERR_DEVICE_FAILED;
       s.decode_error_from_call = 3;
     },
     true, 2, true},
    {"SyncFails", [](FakeMfxScript& s) { s.sync_fails = 1; }, true, 0, true},
};

class MfxDecoderFailureTest : public MfxDecoderFixture,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MfxDecoderFailureTest, GivesNoPictureAndNoCrash) {
  std::optional<Stream> stream = MakeStream(ClipSpec(64, 48, 4, 4));
  if (!stream) GTEST_SKIP() << "ffmpeg is not installed";
  FakeMfxScript script = MachineWith({IntelGpu(kLuid)});
  GetParam().configure(script);
  const bool opened = Open(script, VideoCodecType::H264, &stream->sps, &stream->pps);
  EXPECT_EQ(opened, GetParam().opens);
  if (opened) {
    for (const Unit& slice : stream->slices) Feed(slice);
  }
  EXPECT_EQ(static_cast<int>(pictures_.size()), GetParam().pictures);
  for (std::size_t i = 0; i < pictures_.size(); ++i) {
    EXPECT_TRUE(pictures_[i].i420 == ReferencePicture(*stream, static_cast<int>(i), 64, 48));
  }
  if (opened) {
    auto* backend = dynamic_cast<MFXDecoder*>(decoder_.backend.get());
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->initialised(), GetParam().decoder_set_up);
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, MfxDecoderFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// AV1 through the fake: it has no AV1 decoder, so each picture is flat (luma = the unit's last
// byte, chroma 128), which is enough to check set-up, odd sizes and the hand-off.
struct Av1Case {
  const char* name;
  std::uint16_t width, height;
  std::uint16_t crop_x, crop_y;
};

void PrintTo(const Av1Case& c, std::ostream* out) { *out << c.name; }

const Av1Case kAv1Cases[] = {
    {"Even", 64, 48, 0, 0},
    {"OddWidthAndHeight", 63, 47, 0, 0},
    {"OddAndOffset", 45, 33, 3, 1},
    {"OneByOne", 1, 1, 0, 0},
};

class MfxDecoderAv1Test : public MfxDecoderFixture,
                          public ::testing::WithParamInterface<Av1Case> {};

TEST_P(MfxDecoderAv1Test, NeedsASequenceHeaderThenHandsOnInsideThePlanes) {
  FakeMfxScript script = MachineWith({IntelGpu(kLuid, false, true)});
  script.av1_width = GetParam().width;
  script.av1_height = GetParam().height;
  script.crop_x = GetParam().crop_x;
  script.crop_y = GetParam().crop_y;
  ASSERT_TRUE(Open(script, VideoCodecType::AV1));
  const Unit frame_only = {0x32, 0x00, 0x11};  // a frame OBU, no sequence header
  const Unit with_header = {0x0A, 0x01, 0x00, 0x32, 0x00, 0x40};
  const Unit next = {0x32, 0x00, 0x90};

  EXPECT_FALSE(Feed(frame_only));
  EXPECT_EQ(vpl_.Log().open_decoders, 0) << "no header, no set-up";
  ASSERT_TRUE(Feed(with_header));
  ASSERT_TRUE(Feed(next));
  EXPECT_EQ(vpl_.Log().last_codec_id, mfx::MFX_CODEC_AV1);
  const int w = GetParam().width, h = GetParam().height;
  for (std::size_t i = 0; i < pictures_.size(); ++i) {
    EXPECT_EQ(pictures_[i].width, w);
    EXPECT_EQ(pictures_[i].height, h);
    Unit expected(static_cast<std::size_t>(w) * h, i == 0 ? 0x40 : 0x90);
    expected.resize(I420Bytes(w, h), 128);
    EXPECT_TRUE(pictures_[i].i420 == expected) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MfxDecoderAv1Test, ::testing::ValuesIn(kAv1Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MfxDecoderFixture, CloseReleasesEverythingAndCannotBeReopened) {
  std::optional<Stream> stream = MakeStream(ClipSpec(64, 48, 2, 2));
  if (!stream) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(
      Open(MachineWith({IntelGpu(kLuid)}), VideoCodecType::H264, &stream->sps, &stream->pps));
  EXPECT_TRUE(Feed(stream->slices[0]));
  EXPECT_EQ(vpl_.Log().open_sessions, 1);
  EXPECT_EQ(vpl_.Log().open_decoders, 1);
  auto* backend = dynamic_cast<MFXDecoder*>(decoder_.backend.get());
  ASSERT_NE(backend, nullptr);
  backend->Close();
  EXPECT_EQ(vpl_.Log().open_sessions, 0);
  EXPECT_EQ(vpl_.Log().open_loaders, 0);
  EXPECT_EQ(backend->y_plane, nullptr);
  EXPECT_FALSE(backend->Init(&decoder_, &decoder_.config));
  EXPECT_FALSE(Feed(stream->slices[1]));
}

TEST_F(MfxDecoderFixture, NoCodecSetFailsInit) {
  EXPECT_FALSE(Open(MachineWith({IntelGpu(kLuid)}), VideoCodecType::None));
  EXPECT_EQ(vpl_.Log().open_loaders, 0);
}

}  // namespace
}  // namespace quorix::video
