// The AMF back-end inside the presentation step (FramePresenter), fed as the reception feeds it:
// the parameter sets that come in band and the slices, against the fake runtime on Wine's
// Direct3D device. An encoder that numbers each key frame's sets afresh (OpenH264's own does)
// must not cost an opening per group of pictures; a new size must open the decoder again, with
// the pictures going on at that size. Every picture is compared with the software decoder's
// decode of the same units. Natively on Linux there is no device: the test is skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "amd_test_environment.h"
#include "fake_amf_handle.h"
#include "h264_clip.h"
#include "video/decode/decoder_types.h"
#include "video/decode/media_frame.h"
#include "video/decode/video_decoder.h"
#include "video/present/frame_presenter.h"

namespace quorix::video::testing {
namespace {

using Unit = std::vector<std::uint8_t>;

struct Picture {
  PixelFormat format{};
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> luma;  // width x height, packed
};

// Feeds every unit through `presenter` as the presentation thread hands them on (one RTP
// timestamp per slice, no surface) and collects the luma of each picture the decoder completes.
std::vector<Picture> PresentAll(FramePresenter& presenter, const std::vector<Unit>& units) {
  std::vector<Picture> pictures;
  std::uint32_t timestamp = 90000;
  for (const Unit& unit : units) {
    MediaFramePtr frame =
        CreateMediaFrame(MediaFrame::kVideo, unit.data(), static_cast<std::int32_t>(unit.size()));
    if (!frame) {
      ADD_FAILURE() << "no media frame";
      return pictures;
    }
    frame->nal_type = static_cast<std::uint8_t>(NalType(unit));
    frame->rtp_timestamp = timestamp;
    presenter.Present(frame.get(), VideoCodecType::H264, false, nullptr, Orientation{});
    if (NalType(unit) != 1 && NalType(unit) != 5) continue;
    timestamp += 9000;
    const VideoDecoder& decoder = presenter.decoder();
    if (decoder.backend == nullptr || decoder.picture_count != 1) continue;
    Picture picture;
    picture.format = decoder.pixel_format;
    picture.width = decoder.width;
    picture.height = decoder.height;
    const bool nv12 = decoder.pixel_format == PixelFormat::NV12;
    const int pitch = nv12 ? Nv12Pitch(decoder.width) : decoder.backend->y_stride;
    for (int row = 0; row < decoder.height; ++row) {
      const std::uint8_t* from =
          decoder.backend->y_plane + static_cast<std::ptrdiff_t>(row) * pitch;
      picture.luma.insert(picture.luma.end(), from, from + decoder.width);
    }
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

// The first SPS and PPS of the stream, which the session description announces.
CodecConfig DescribedSets(const std::vector<Unit>& units) {
  CodecConfig config;
  for (const Unit& unit : units) {
    if (NalType(unit) == 7 && config.sps == nullptr) {
      config.sps = unit.data();
      config.sps_size = unit.size();
    } else if (NalType(unit) == 8 && config.pps == nullptr) {
      config.pps = unit.data();
      config.pps_size = unit.size();
    }
  }
  return config;
}

DecoderSelection Choice(DecoderKind kind, std::uint64_t luid) {
  DecoderSelection selection;
  selection.kind = kind;
  selection.codec = VideoCodecType::H264;
  selection.has_gpu = kind == DecoderKind::AMF;
  selection.adapter_luid = luid;
  return selection;
}

TEST(AmfParameterSets, renumbered_sets_go_in_band_and_a_new_size_opens_the_decoder_again) {
  const std::optional<AmdAdapter> adapter = FirstAmdAdapter();
  if (!adapter) {
    ASSERT_FALSE(AmdAdapterRequired()) << "Wine reports no AMD adapter";
    GTEST_SKIP() << "no DXGI adapter with AMD's vendor id here";
  }
  const struct {
    const char* name;
    int second_width, second_height;  // the second encoding, after 12 pictures at 64 x 48
    long long openings;
  } cases[] = {{"renumbered_sets", 64, 48, 1}, {"renumbered_then_larger", 128, 96, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Unit> units = RenumberingStreamUnits(c.second_width, c.second_height);
    ASSERT_FALSE(units.empty()) << "OpenH264's encoder failed";
    const CodecConfig described = DescribedSets(units);
    ASSERT_TRUE(described.sps != nullptr && described.pps != nullptr);

    std::vector<Picture> software;
    {
      FramePresenter presenter;
      presenter.Select(Choice(DecoderKind::OpenH264, 0));
      ASSERT_TRUE(presenter.Open(VideoCodecType::H264, described));
      software = PresentAll(presenter, units);
    }
    ASSERT_EQ(software.size(), 24u) << "the software decoder's reference";

    FakeAmfHandle fake;
    ASSERT_TRUE(fake.loaded());
    {
      FramePresenter presenter;
      presenter.Select(Choice(DecoderKind::AMF, adapter->luid));
      ASSERT_TRUE(presenter.Open(VideoCodecType::H264, described));
      const std::vector<Picture> pictures = PresentAll(presenter, units);
      EXPECT_EQ(fake.Get("component_inits"), c.openings);
      EXPECT_EQ(presenter.decoder().fallen_back_from(), DecoderKind::None)
          << "handed over to the software decoder";
      ASSERT_EQ(pictures.size(), software.size()) << "a picture for every slice";
      for (std::size_t i = 0; i < pictures.size(); ++i) {
        const int width = i < 12 ? 64 : c.second_width;
        const int height = i < 12 ? 48 : c.second_height;
        EXPECT_EQ(pictures[i].format, PixelFormat::NV12) << "picture " << i << " not from the GPU";
        EXPECT_EQ(pictures[i].width, width) << "picture " << i;
        EXPECT_EQ(pictures[i].height, height) << "picture " << i;
        EXPECT_TRUE(pictures[i].luma == software[i].luma) << "picture " << i;
      }
      EXPECT_EQ(fake.Get("component_width"), c.second_width);
      EXPECT_EQ(fake.Get("component_height"), c.second_height);
    }
    EXPECT_EQ(fake.Get("objects_alive"), 0);
    EXPECT_EQ(fake.Get("contexts_alive"), 0);
  }
}

}  // namespace
}  // namespace quorix::video::testing
