// The decoding front: which kinds get a back-end, what the back-end is handed, and teardown.
#include "video/decode/video_decoder.h"

#include <gtest/gtest.h>

namespace quorix::video {
namespace {

TEST(VideoDecoder, starts_with_no_back_end_nv12_and_no_choice) {
  VideoDecoder decoder;
  EXPECT_EQ(decoder.backend, nullptr);
  EXPECT_EQ(decoder.pixel_format, PixelFormat::NV12);
  EXPECT_EQ(decoder.kind, DecoderKind::None);
  EXPECT_EQ(decoder.codec, VideoCodecType::None);
  EXPECT_EQ(decoder.width, 0);
  EXPECT_EQ(decoder.height, 0);
  EXPECT_EQ(decoder.picture_count, 0);
}

TEST(VideoDecoder, kinds_without_a_back_end_fail_cleanly) {
  // No decoder chosen, and values outside the enumeration, create no back-end.
  const DecoderKind kinds[] = {DecoderKind::None, static_cast<DecoderKind>(4),
                               static_cast<DecoderKind>(5), static_cast<DecoderKind>(8),
                               static_cast<DecoderKind>(-1)};
  for (DecoderKind kind : kinds) {
    VideoDecoder decoder;
    decoder.kind = kind;
    decoder.codec = VideoCodecType::H264;
    EXPECT_FALSE(decoder.CreateBackend()) << static_cast<int>(kind);
    EXPECT_EQ(decoder.backend, nullptr) << static_cast<int>(kind);
  }
}

TEST(VideoDecoder, the_back_end_receives_the_chosen_gpu_codec_and_the_front_as_callback) {
  VideoDecoder decoder;
  decoder.kind = DecoderKind::OpenH264;
  decoder.codec = VideoCodecType::H264;
  decoder.adapter_luid = 0x0000000100002345ull;
  for (std::size_t i = 0; i < decoder.gpu_id.size(); ++i) {
    decoder.gpu_id[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  // No parameter sets at all: the software decoder still opens and waits for valid data.
  ASSERT_TRUE(decoder.CreateBackend());
  ASSERT_NE(decoder.backend, nullptr);
  EXPECT_EQ(decoder.backend->callback, &decoder);
  EXPECT_EQ(decoder.backend->codec, VideoCodecType::H264);
  EXPECT_EQ(decoder.backend->adapter_luid, decoder.adapter_luid);
  EXPECT_EQ(decoder.backend->gpu_id, decoder.gpu_id);
}

TEST(VideoDecoder, destroying_the_back_end_closes_it_and_may_be_repeated) {
  VideoDecoder decoder;
  decoder.kind = DecoderKind::OpenH264;
  decoder.codec = VideoCodecType::H264;
  ASSERT_TRUE(decoder.CreateBackend());
  decoder.DestroyBackend();
  EXPECT_EQ(decoder.backend, nullptr);
  decoder.DestroyBackend();
  EXPECT_EQ(decoder.backend, nullptr);

  // A new session opens a fresh back-end on the same front; the destructor releases it (the
  // leak checker of the sanitizer build sees whether it does).
  ASSERT_TRUE(decoder.CreateBackend());
  EXPECT_NE(decoder.backend, nullptr);
}

TEST(VideoDecoder, a_closed_software_back_end_consumes_units_without_a_picture) {
  VideoDecoder decoder;
  decoder.kind = DecoderKind::OpenH264;
  decoder.codec = VideoCodecType::H264;
  ASSERT_TRUE(decoder.CreateBackend());
  decoder.backend->Close();
  decoder.backend->Close();  // idempotent, as the stop routine may close a failed back-end again
  const std::uint8_t idr[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};
  decoder.picture_count = 3;
  decoder.backend->Decode(idr, sizeof idr, nullptr);
  EXPECT_EQ(decoder.picture_count, 0);
  EXPECT_EQ(decoder.backend->y_plane, nullptr);
}

}  // namespace
}  // namespace quorix::video
