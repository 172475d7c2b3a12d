// quorix-play's choice of decoder for a stream, as a table of (decoder list, the stream's codec
// as the statistics name it, --decoder) -> the decoder played with, or the one line it ends with.
#include "decoder_pick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorix::play {
namespace {

const ListedDecoder kOpenH264{"OpenH264", "AVC", false};
const ListedDecoder kDav1d{"DAV1D_AV1", "AV1", false};
const ListedDecoder kNvdecAv1{"NVDEC_AV1", "AV1", true};
const ListedDecoder kNvdecH264{"NVDEC_H264", "AVC", true};

struct PickCase {
  const char* name;
  std::vector<ListedDecoder> listed;  // in list order
  const char* stream_codec;
  const char* chosen;
  const char* decoder;  // expected; empty with an error
  const char* error;    // a part of the expected line; empty for none
};

TEST(DecoderPick, the_stream_codec_and_the_choice_give_the_decoder_or_one_line) {
  const PickCase cases[] = {
      // By default the software decoder of the codec, even after a GPU one in the list.
      {"h264_default", {kNvdecAv1, kNvdecH264, kOpenH264, kDav1d}, "H.264", "", "OpenH264", ""},
      {"av1_default", {kNvdecAv1, kNvdecH264, kOpenH264, kDav1d}, "AV1", "", "DAV1D_AV1", ""},
      // Without a software decoder of the codec, the first listed one for it.
      {"av1_only_on_the_gpu", {kNvdecAv1, kOpenH264}, "AV1", "", "NVDEC_AV1", ""},
      // The library's note after the codec does not change the codec.
      {"note_ignored",
       {kOpenH264, kDav1d},
       "AV1 (DAV1D_AV1 after NVDEC_AV1 failed)",
       "",
       "DAV1D_AV1",
       ""},
      {"av1_nothing_listed",
       {kOpenH264},
       "AV1",
       "",
       "",
       "no decoder here decodes the stream's AV1 video"},
      {"unknown_codec",
       {kOpenH264, kDav1d},
       "VP9",
       "",
       "",
       "no decoder here decodes the stream's VP9 video"},
      // The user's choice stands when it fits, and is refused when it does not.
      {"chosen_fits", {kNvdecH264, kOpenH264}, "H.264", "NVDEC_H264", "NVDEC_H264", ""},
      {"chosen_other_codec",
       {kOpenH264, kDav1d},
       "AV1",
       "OpenH264",
       "",
       "the stream is AV1 video, which decoder OpenH264 (AVC) cannot decode"},
      {"chosen_not_listed",
       {kOpenH264},
       "AV1",
       "DAV1D_AV1",
       "",
       "decoder DAV1D_AV1 is not available here"},
      // No video: whatever was chosen plays the sound.
      {"no_video_default", {kOpenH264}, "", "", "", ""},
      {"no_video_chosen", {kOpenH264}, "", "OpenH264", "OpenH264", ""},
  };
  for (const PickCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DecoderPick pick = PickDecoder(c.listed, c.stream_codec, c.chosen);
    EXPECT_EQ(pick.decoder, c.decoder);
    if (*c.error == '\0') {
      EXPECT_TRUE(pick.error.empty()) << pick.error;
    } else {
      EXPECT_NE(pick.error.find(c.error), std::string::npos) << pick.error;
      EXPECT_EQ(pick.error.find('\n'), std::string::npos) << "one line";
    }
  }
}

TEST(DecoderPick, the_first_session_starts_with_the_software_h264_decoder_or_the_choice) {
  EXPECT_EQ(InitialDecoder({kNvdecH264, kOpenH264, kDav1d}, ""), "OpenH264");
  EXPECT_EQ(InitialDecoder({kNvdecH264, kOpenH264, kDav1d}, "DAV1D_AV1"), "DAV1D_AV1");
  EXPECT_EQ(InitialDecoder({kNvdecH264}, ""), "");
  EXPECT_EQ(InitialDecoder({}, ""), "");
}

}  // namespace
}  // namespace quorix::play
