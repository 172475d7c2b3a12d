// End to end: the reference service streams its live clip over loopback, the player plays it with
// the decoder name "NVDEC_H264" and the GPU index the application chose from the codec list, and
// the pictures come out of the fake NVDEC on that GPU as NV12 while the sound plays.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/player_context.h"
#include "nvidia_fixture.h"
#include "session_harness.h"
#include "stream/pull_stream.h"
#include "video/decode/codec_enumeration.h"
#include "wait.h"

namespace quorix::video::testing {
namespace {

namespace fake = quorix::fake_nvidia;
using integration::Event;
using integration::FindState;

constexpr auto kLimit = std::chrono::seconds(60);  // generous: loaded machines only take longer

bool WaitForCounters(const std::function<bool(const fake::Counters&)>& done) {
  return test::WaitUntil([&] { return done(fake::GetCounters()); }, kLimit,
                         std::chrono::milliseconds(20));
}

TEST(NvidiaSession, plays_the_live_stream_through_nvdec_on_the_chosen_gpu) {
  fake::Reset();
  fake::AddDevice(MakeDevice(kUuidA, "Fake GPU A"));
  fake::AddDevice(MakeDevice(kUuidB, "Fake GPU B"));
  {
    integration::LocalService service;
    ASSERT_TRUE(service.started());
    integration::TestPlayer p;
    ASSERT_TRUE(p.ready());

    // The list Init builds on this machine: the NVIDIA section's entries, then the software one.
    std::vector<VideoCodecEntry> entries;
    EnumerateNvidiaDecoders(&entries);
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_EQ(entries[1].id, "NVDEC_H264");
    ASSERT_EQ(entries[1].gpus.size(), 2u);
    VideoCodecEntry openh264;
    openh264.id = "OpenH264";
    openh264.display_name = "H.264 (OpenH264)";
    openh264.codec_name = "AVC";
    entries.push_back(openh264);
    p.context()->AdoptCodecEntries(std::move(entries));

    p.player().set_video_codec_name("NVDEC_H264");
    p.player().set_video_codec_gpu(1);
    ASSERT_EQ(p.player().video_codec_name(), "NVDEC_H264");
    p.player().Play();

    ASSERT_TRUE(p.log().WaitFor(
        [](const std::vector<Event>& events) {
          return FindState(events, player::QuorixPlayerStatePlaying) >= 0;
        },
        kLimit));
    ASSERT_TRUE(WaitForCounters([](const fake::Counters& c) { return c.maps >= 25; }))
        << "pictures decoded: " << fake::GetCounters().pictures_decoded;

    // The sound plays alongside: its waveform level events keep coming.
    EXPECT_TRUE(p.log().WaitFor(
        [](const std::vector<Event>& events) {
          for (const Event& event : events) {
            if (event.kind == Event::kWaveform) return true;
          }
          return false;
        },
        kLimit));

    const fake::Counters counters = fake::GetCounters();
    EXPECT_EQ(counters.last_context_device, 1) << "the second GPU of the entry was chosen";
    ExpectNoMisuse(counters);
    VideoRender* render = p.session()->video_render();
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(static_cast<int>(render->Statistics().pixel_format), 1);  // NV12
    EXPECT_EQ(render->Statistics().width, 176);
    EXPECT_EQ(render->Statistics().height, 144);
    EXPECT_GT(render->Statistics().decoded_frames, 0u);
    p.Destroy();
  }
  const fake::Counters after = fake::GetCounters();
  ExpectNothingAlive(after);
  ExpectNoMisuse(after);
  fake::Reset();
}

// The GPU goes bad after ten pictures: the session goes on with OpenH264, and the application
// learns it from the statistics, whose video codec name carries the note of the switch.
TEST(NvidiaSession, a_gpu_that_fails_mid_stream_hands_over_to_the_software_decoder) {
  fake::Reset();
  fake::AddDevice(MakeDevice(kUuidA, "Fake GPU A"));
  fake::SetFailureAfter(fake::Failure::Map, 10);
  {
    integration::LocalService service;
    ASSERT_TRUE(service.started());
    integration::TestPlayer p;
    ASSERT_TRUE(p.ready());
    std::vector<VideoCodecEntry> entries;
    EnumerateNvidiaDecoders(&entries);
    ASSERT_EQ(entries.size(), 2u);
    p.context()->AdoptCodecEntries(std::move(entries));
    p.player().set_video_codec_name("NVDEC_H264");
    ASSERT_EQ(p.player().video_codec_name(), "NVDEC_H264");
    p.player().Play();

    const std::string noted = "H.264 (OpenH264 after NVDEC_H264 failed)";
    ASSERT_TRUE(p.log().WaitFor(
        [&](const std::vector<Event>& events) {
          for (const Event& event : events) {
            for (const integration::StreamFigures& stream : event.streams) {
              if (stream.type == 1 && stream.codec == noted) return true;
            }
          }
          return false;
        },
        kLimit))
        << "no statistics report named the switch";
    VideoRender* render = p.session()->video_render();
    ASSERT_NE(render, nullptr);
    // Pictures go on, now as I420 from the software decoder.
    test::WaitUntil([&] { return static_cast<int>(render->Statistics().pixel_format) == 2; },
                    kLimit, std::chrono::milliseconds(20));
    EXPECT_EQ(static_cast<int>(render->Statistics().pixel_format), 2);
    EXPECT_EQ(render->Statistics().width, 176);
    EXPECT_EQ(render->decoder().fallback_count(), 1);
    EXPECT_EQ(fake::GetCounters().parsers_alive, 0) << "the GPU back-end is closed";
    // Before the switch every report named the codec alone.
    for (const Event& event : p.log().Snapshot()) {
      for (const integration::StreamFigures& stream : event.streams) {
        if (stream.type == 1) {
          EXPECT_TRUE(stream.codec == "H.264" || stream.codec == noted) << stream.codec;
        }
      }
    }
    p.Destroy();
  }
  const fake::Counters after = fake::GetCounters();
  ExpectNothingAlive(after);
  ExpectNoMisuse(after);
  fake::Reset();
}

}  // namespace
}  // namespace quorix::video::testing
