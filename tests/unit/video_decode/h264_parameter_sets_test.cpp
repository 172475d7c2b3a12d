// Telling in-band H.264 parameter sets apart: repeats of what the decoder holds against new ids
// and changed content, as sequences of arrivals with the verdict and what is queued for the
// decoder after each.
#include "video/decode/h264_parameter_sets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "synthetic_parameter_sets.h"

namespace quorix::video {
namespace {

using Arrival = H264ParameterSets::Arrival;
using Unit = std::vector<std::uint8_t>;

Unit Sps(std::uint32_t id, std::uint32_t width_in_mbs, int start_code = 4) {
  return testing::SyntheticSps(id, width_in_mbs, start_code);
}

Unit Pps(std::uint32_t id, std::uint32_t sps_id, std::uint32_t tail = 0) {
  return testing::SyntheticPps(id, sps_id, tail);
}

Unit Append(Unit unit, const std::vector<std::uint8_t>& bytes) {
  unit.insert(unit.end(), bytes.begin(), bytes.end());
  return unit;
}

struct Step {
  Unit unit;
  Arrival expected;
};

struct Case {
  std::string name;
  std::vector<Unit> seeds;  // what the decoder was opened with
  std::vector<Step> steps;
  std::size_t pending = 0;  // units queued for the decoder after all steps
};

TEST(H264ParameterSets, tells_repeats_from_new_and_changed_sets) {
  const std::vector<Case> cases = {
      {"the opening sets repeated in band",
       {Sps(0, 40), Pps(0, 0)},
       {{Sps(0, 40), Arrival::kRepeat},
        {Pps(0, 0), Arrival::kRepeat},
        {Sps(0, 40), Arrival::kRepeat}},
       0},
      {"a repeat with trailing zero bytes or a 3-byte start code",
       {Sps(0, 40), Pps(0, 0)},
       {{Append(Sps(0, 40), {0, 0}), Arrival::kRepeat}, {Sps(0, 40, 3), Arrival::kRepeat}},
       0},
      {"a new picture size under the same ids: the PPS that follows counts again",
       {Sps(0, 40), Pps(0, 0)},
       {{Sps(0, 54), Arrival::kChanged},
        {Pps(0, 0), Arrival::kNew},
        {Sps(0, 54), Arrival::kRepeat},
        {Pps(0, 0), Arrival::kRepeat}},
       2},
      {"an encoder numbering each key frame's sets afresh",
       {Sps(0, 20), Pps(0, 0)},
       {{Sps(1, 20), Arrival::kNew},
        {Pps(1, 1), Arrival::kNew},
        {Sps(2, 20), Arrival::kNew},
        {Pps(2, 2), Arrival::kNew},
        {Sps(1, 20), Arrival::kRepeat},
        {Pps(1, 1), Arrival::kRepeat}},
       4},
      {"a PPS with other content or another SPS under its id",
       {Sps(0, 20), Sps(1, 20), Pps(0, 0)},
       {{Pps(0, 0, 3), Arrival::kChanged},
        {Pps(0, 1, 3), Arrival::kChanged},
        {Pps(0, 1, 3), Arrival::kRepeat}},
       2},
      {"a session without parameter sets in its description",
       {},
       {{Sps(0, 40), Arrival::kNew}, {Pps(0, 0), Arrival::kNew}, {Sps(0, 40), Arrival::kRepeat}},
       2},
      {"units that are no readable parameter set",
       {Sps(0, 40), Pps(0, 0)},
       {{testing::AnnexBUnit(0x67, {0x42}), Arrival::kUnreadable},  // cut off before its id
        {testing::AnnexBUnit(0x67, {0x42, 0xC0, 0x1E, 0x00}),
         Arrival::kUnreadable},                                           // id code never ends
        {testing::AnnexBUnit(0x65, {0x88, 0x80}), Arrival::kUnreadable},  // an IDR slice
        {Sps(32, 40), Arrival::kUnreadable},                              // SPS id out of range
        {Pps(256, 0), Arrival::kUnreadable},                              // PPS id out of range
        {Pps(1, 32), Arrival::kUnreadable},                               // refers to no SPS id
        {Unit{0, 0, 0, 1}, Arrival::kUnreadable},
        {Unit{}, Arrival::kUnreadable}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H264ParameterSets sets;
    for (const Unit& seed : c.seeds) sets.Offer(seed.data(), seed.size(), false);
    EXPECT_FALSE(sets.HasPending());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Unit& unit = c.steps[i].unit;
      EXPECT_EQ(sets.Offer(unit.data(), unit.size()), c.steps[i].expected) << "arrival " << i;
    }
    EXPECT_EQ(sets.TakePending().size(), c.pending);
    EXPECT_FALSE(sets.HasPending());
  }
}

TEST(H264ParameterSets, queues_new_sets_in_arrival_order_with_four_byte_start_codes) {
  H264ParameterSets sets;
  const Unit sps = Sps(0, 40), pps = Pps(0, 0);
  sets.Offer(sps.data(), sps.size(), false);
  sets.Offer(pps.data(), pps.size(), false);
  EXPECT_EQ(sets.newest_sps(), sps);

  const Unit wider = Sps(0, 54, 3), pps_again = Append(Pps(0, 0), {0});
  sets.Offer(wider.data(), wider.size());
  sets.Offer(pps_again.data(), pps_again.size());
  const Unit wider_four = Sps(0, 54);
  ASSERT_TRUE(sets.HasPending());
  EXPECT_EQ(sets.TakePending(), (std::vector<Unit>{wider_four, pps}));
  EXPECT_EQ(sets.newest_sps(), wider_four);
  EXPECT_EQ(sets.newest_pps(), pps);

  sets.Clear();
  EXPECT_TRUE(sets.newest_sps().empty());
  EXPECT_EQ(sets.Offer(wider_four.data(), wider_four.size()), Arrival::kNew);
}

TEST(H264ParameterSets, an_id_behind_an_escaped_zero_run_is_read_without_the_escape) {
  // profile 66, constraint flags 0, level 0 (never seen in practice, but legal bytes), then id 3:
  // the writer would emit 00 00 03 before the id byte.
  H264ParameterSets sets;
  const Unit escaped = testing::AnnexBUnit(0x67, {66, 0x00, 0x00, 0x03, 0x20, 0x80});
  EXPECT_EQ(sets.Offer(escaped.data(), escaped.size()), Arrival::kNew);
  EXPECT_EQ(sets.Offer(escaped.data(), escaped.size()), Arrival::kRepeat);
  const Unit id3 = Sps(3, 40);
  EXPECT_EQ(sets.Offer(id3.data(), id3.size()), Arrival::kChanged);
}

}  // namespace
}  // namespace quorix::video
