// Shared pieces of the NVIDIA back-end tests: a scripted fake machine, the decoder front driven
// the way the player drives it (opened on one thread, fed on another, torn down on a third), and
// pictures read exactly as the presentation reads an NV12 hand-off.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fake_nvidia_control.h"
#include "h264_clip.h"
#include "video/decode/video_decoder.h"

namespace quorix::video::testing {

using Unit = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kUuidA[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                            0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
inline constexpr std::uint8_t kUuidB[16] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7,
                                            0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF};

fake_nvidia::Device MakeDevice(const std::uint8_t (&uuid)[16], const char* name);

// One picture as the presentation takes it: after Decode, only when picture_count is 1.
struct Taken {
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat::I420;
  std::vector<std::uint8_t> i420;  // the NV12 planes read at pitch Nv12Pitch(width), as I420
  std::ptrdiff_t uv_offset = 0;    // uv_plane - y_plane, bytes
};

// Reads the back-end's NV12 planes exactly as the consumer does: height rows of width luma bytes
// and Nv12ChromaRows(height) rows of ChromaWidth(width) Cb/Cr pairs, both at Nv12Pitch(width).
std::vector<std::uint8_t> ReadNv12AsI420(const DecoderImpl& backend, int width, int height);

// A clip's units and ffmpeg's decode of it, one packed I420 picture per frame.
struct Clip {
  std::vector<Unit> units;
  Unit sps, pps;  // the first parameter sets, as the session description would carry them
  std::vector<Unit> expected;
  int width = 0, height = 0;
};

// nullopt when ffmpeg is missing (the caller skips).
std::optional<Clip> LoadClip(const ClipSpec& spec);

// Crops a packed I420 picture of width x height to its top-left keep_width x keep_height.
std::vector<std::uint8_t> Crop(const std::vector<std::uint8_t>& i420, int width, int height,
                               int keep_width, int keep_height);

// Fake machine with one usable GPU (kUuidA) and the decoder front chosen for it.
class NvidiaTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // CreateBackend on a thread of its own, as the network thread does.
  bool OpenOnNetworkThread(VideoCodecType codec, const Unit* sps, const Unit* pps);
  // Decodes units on a thread of its own, as the presentation thread does; slices only unless
  // `every_unit` (then in-band parameter sets reach the parser too).
  std::vector<Taken> DecodeOnPresentationThread(const std::vector<Unit>& units,
                                                bool every_unit = false);
  // DestroyBackend, then checks that every runtime object was released and that nothing was
  // misused.
  void CloseAndExpectEverythingReleased();

  VideoDecoder decoder;
};

// Every context, lock, parser, decoder, host block and mapping the runtimes handed out is gone.
void ExpectNothingAlive(const fake_nvidia::Counters& counters);

// No copy outside its planes, no call without a context, no stale handle.
void ExpectNoMisuse(const fake_nvidia::Counters& counters);

}  // namespace quorix::video::testing
