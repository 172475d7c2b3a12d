// The encoded-unit record: a zeroed record that owns a copy of its bytes.
#include "video/decode/media_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorix::video {
namespace {

TEST(MediaFrame, holds_its_own_copy_and_leaves_the_other_fields_zero) {
  std::vector<std::uint8_t> unit = {0, 0, 0, 1, 0x65, 0x88, 0x84};
  MediaFramePtr frame =
      CreateMediaFrame(MediaFrame::kVideo, unit.data(), static_cast<std::int32_t>(unit.size()));
  ASSERT_NE(frame, nullptr);
  unit.assign(unit.size(), 0xEE);  // the source may go away or change after the call
  ASSERT_NE(frame->data, nullptr);
  EXPECT_EQ(frame->size, 7);
  EXPECT_EQ(frame->kind, MediaFrame::kVideo);
  const std::vector<std::uint8_t> held(frame->data.get(), frame->data.get() + frame->size);
  EXPECT_EQ(held, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x65, 0x88, 0x84}));
  EXPECT_EQ(frame->rtp_timestamp, 0u);
  EXPECT_EQ(frame->play_time, 0);
  EXPECT_EQ(frame->arrival_time, 0.0);
  EXPECT_EQ(frame->obu_type, 0);
  EXPECT_EQ(frame->nal_type, 0);
}

TEST(MediaFrame, impossible_sizes_give_no_record) {
  const std::uint8_t byte = 1;
  EXPECT_EQ(CreateMediaFrame(MediaFrame::kAudio, &byte, -1), nullptr);
  EXPECT_EQ(CreateMediaFrame(MediaFrame::kAudio, nullptr, 1), nullptr);

  MediaFramePtr empty = CreateMediaFrame(MediaFrame::kAudio, nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->size, 0);
  EXPECT_EQ(empty->data, nullptr);
}

}  // namespace
}  // namespace quorix::video
