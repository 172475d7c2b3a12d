/*
 * Supplies the shared steps of the NVIDIA tests: preparing a fake GPU, loading a clip with its
 * reference pictures, opening and decoding on separate threads, and checking what is left
 * afterwards. A clip is split into units for the decoder and into I420 frames for comparison, and
 * the decoded NV12 planes are repacked to that same I420 layout. Opening must succeed before
 * decoding, and the units given as parameter sets must outlive the back-end's use of them. The
 * fake machine's state is global, so each test begins and ends with a reset.
 */
#include "nvidia_fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace quorix::video::testing {

// The other fields keep the defaults of fake_nvidia::Device. Callers change them before adding the
// device.
fake_nvidia::Device MakeDevice(const std::uint8_t (&uuid)[16], const char* name) {
  fake_nvidia::Device device;
  std::memcpy(device.uuid, uuid, sizeof(device.uuid));
  device.name = name;
  return device;
}

// Copies the visible part of each row, leaving out the padding up to the pitch. The pitch is
// computed from the width, so the back-end must lay out its planes by the same rule.
std::vector<std::uint8_t> ReadNv12AsI420(const DecoderImpl& backend, int width, int height) {
  const int pitch = Nv12Pitch(width);
  const int chroma_width = ChromaWidth(width);
  const int chroma_rows = Nv12ChromaRows(height);
  std::vector<std::uint8_t> packed;
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* line = backend.y_plane + static_cast<std::ptrdiff_t>(row) * pitch;
    packed.insert(packed.end(), line, line + width);
  }
  // NV12 interleaves U and V, while I420 stores all of U before V, hence two passes over the same
  // rows. For column 3, the first pass takes byte 6 and the second byte 7.
  for (int plane = 0; plane < 2; ++plane) {
    for (int row = 0; row < chroma_rows; ++row) {
      const std::uint8_t* line = backend.uv_plane + static_cast<std::ptrdiff_t>(row) * pitch;
      for (int column = 0; column < chroma_width; ++column)
        packed.push_back(line[2 * column + plane]);
    }
  }
  return packed;
}

namespace {

// Clips made by the build on the host for a test program that runs where ffmpeg does not (the
// Windows programs under Wine): <width>x<height>-<frames>-<fps>.h264 and .yuv.
std::optional<H264Clip> ReadPremadeClip([[maybe_unused]] const ClipSpec& spec) {
#if defined(QUORIX_NVIDIA_PREMADE_CLIPS_DIR)
  const std::string stem = std::string(QUORIX_NVIDIA_PREMADE_CLIPS_DIR) + "/" +
                           std::to_string(spec.width) + "x" + std::to_string(spec.height) + "-" +
                           std::to_string(spec.frames) + "-" + std::to_string(spec.fps);
  std::ifstream stream(stem + ".h264", std::ios::binary);
  std::ifstream reference(stem + ".yuv", std::ios::binary);
  // The file name carries only size, frame count and rate. A spec with other encoder settings is
  // turned down, as it would otherwise get a clip that does not match it.
  if (!stream || !reference || !spec.x264_params.empty() || spec.profile != "baseline") {
    return std::nullopt;
  }
  H264Clip clip;
  clip.stream.assign(std::istreambuf_iterator<char>(stream), {});
  clip.reference.assign(std::istreambuf_iterator<char>(reference), {});
  return clip;
#else
  // Without a clip directory there is nothing to fall back on, and LoadClip returns empty so that
  // the test is skipped.
  return std::nullopt;
#endif
}

}  // namespace

std::optional<Clip> LoadClip(const ClipSpec& spec) {
  std::optional<H264Clip> made = MakeH264Clip(spec);
  if (!made) made = ReadPremadeClip(spec);
  if (!made) return std::nullopt;
  Clip clip;
  clip.width = spec.width;
  clip.height = spec.height;
  // Not fatal because GoogleTest's ASSERT macros need a function returning void.
  EXPECT_FALSE(made->stream.empty()) << "ffmpeg could not make the clip";
  clip.units = SplitAnnexB(made->stream);
  for (const Unit& unit : clip.units) {
    // NAL types 7 and 8 are the SPS and PPS. The first of each is kept for the configuration, and
    // all of them stay in units too.
    if (NalType(unit) == 7 && clip.sps.empty()) clip.sps = unit;
    if (NalType(unit) == 8 && clip.pps.empty()) clip.pps = unit;
  }
  const std::size_t bytes = I420Bytes(spec.width, spec.height);
  // Cuts the reference into whole frames, 38016 bytes each for 176 x 144. A trailing partial frame
  // is dropped and then shows up as a wrong count below.
  for (std::size_t at = 0; at + bytes <= made->reference.size(); at += bytes) {
    clip.expected.emplace_back(made->reference.begin() + static_cast<std::ptrdiff_t>(at),
                               made->reference.begin() + static_cast<std::ptrdiff_t>(at + bytes));
  }
  EXPECT_EQ(clip.expected.size(), static_cast<std::size_t>(spec.frames));
  return clip;
}

// Keeps the top left corner of a tightly packed I420 picture. The kept size must not exceed the
// source size, since nothing here checks it.
std::vector<std::uint8_t> Crop(const std::vector<std::uint8_t>& i420, int width, int height,
                               int keep_width, int keep_height) {
  std::vector<std::uint8_t> out;
  const std::uint8_t* luma = i420.data();
  for (int row = 0; row < keep_height; ++row) {
    out.insert(out.end(), luma + row * width, luma + row * width + keep_width);
  }
  const std::uint8_t* chroma = luma + width * height;
  for (int plane = 0; plane < 2; ++plane) {
    // Plane offsets come from the source size, not the kept one. For 176 x 144, U starts at 25344
    // and V at 25344 + 88 * 72 = 31680.
    const std::uint8_t* at = chroma + plane * ChromaWidth(width) * ChromaRows(height);
    for (int row = 0; row < ChromaRows(keep_height); ++row) {
      const std::uint8_t* line = at + row * ChromaWidth(width);
      out.insert(out.end(), line, line + ChromaWidth(keep_width));
    }
  }
  return out;
}

void NvidiaTest::SetUp() {
  fake_nvidia::Reset();
  fake_nvidia::AddDevice(MakeDevice(kUuidA, "Fake GPU A"));
  decoder.kind = DecoderKind::NVDEC;
  decoder.codec = VideoCodecType::H264;
  std::copy(std::begin(kUuidA), std::end(kUuidA), decoder.gpu_id.begin());
}

void NvidiaTest::TearDown() {
  // The back-end goes first, while the fake runtimes still know the handles it releases.
  decoder.DestroyBackend();
  fake_nvidia::Reset();
}

bool NvidiaTest::OpenOnNetworkThread(VideoCodecType codec, const Unit* sps, const Unit* pps) {
  decoder.codec = codec;
  // Clears pointers from an earlier open. The configuration then points into the caller's units
  // without copying them.
  decoder.config = CodecConfig{};
  if (sps != nullptr) {
    decoder.config.sps = sps->data();
    decoder.config.sps_size = sps->size();
  }
  if (pps != nullptr) {
    decoder.config.pps = pps->data();
    decoder.config.pps_size = pps->size();
  }
  bool opened = false;
  std::thread network([&] { opened = decoder.CreateBackend(); });
  // Joining before the read makes the result visible here without a lock. The opening thread is
  // gone by then, so decoding necessarily happens on another one.
  network.join();
  return opened;
}

// Needs an open back-end. Unless every_unit is set, only slices (NAL types 1 and 5) are passed on,
// as the parameter sets went in with the configuration.
std::vector<Taken> NvidiaTest::DecodeOnPresentationThread(const std::vector<Unit>& units,
                                                          bool every_unit) {
  std::vector<Taken> taken;
  std::thread presentation([&] {
    for (const Unit& unit : units) {
      const int type = NalType(unit);
      if (!every_unit && type != 1 && type != 5) continue;
      // Calls the back-end directly rather than the front's own Decode, so the results are those
      // of the NVIDIA decoder alone.
      decoder.backend->Decode(unit.data(), static_cast<std::int32_t>(unit.size()), nullptr);
      if (decoder.picture_count != 1) continue;
      Taken picture;
      picture.width = decoder.width;
      picture.height = decoder.height;
      picture.format = decoder.pixel_format;
      // Copied out before the next unit is decoded, so that each picture stays independent of the
      // back-end's buffers.
      picture.i420 = ReadNv12AsI420(*decoder.backend, decoder.width, decoder.height);
      picture.uv_offset = decoder.backend->uv_plane - decoder.backend->y_plane;
      taken.push_back(std::move(picture));
    }
  });
  presentation.join();
  return taken;
}

void NvidiaTest::CloseAndExpectEverythingReleased() {
  decoder.DestroyBackend();
  const fake_nvidia::Counters counters = fake_nvidia::GetCounters();
  ExpectNothingAlive(counters);
  // Covers the calling thread only, the one that has just destroyed the back-end.
  EXPECT_EQ(fake_nvidia::ContextDepthOnThisThread(), 0);
  ExpectNoMisuse(counters);
}

// Judges a snapshot, so the counters must be fetched after the back-end is destroyed. The checks
// are not fatal, and one run reports each kind of leak.
void ExpectNothingAlive(const fake_nvidia::Counters& counters) {
  EXPECT_EQ(counters.contexts_alive, 0);
  EXPECT_EQ(counters.locks_alive, 0);
  EXPECT_EQ(counters.parsers_alive, 0);
  EXPECT_EQ(counters.decoders_alive, 0);
  EXPECT_EQ(counters.host_blocks_alive, 0);
  EXPECT_EQ(counters.mappings_alive, 0);
}

void ExpectNoMisuse(const fake_nvidia::Counters& counters) {
  EXPECT_EQ(counters.out_of_bounds_copies, 0);
  EXPECT_EQ(counters.calls_without_context, 0);
  EXPECT_EQ(counters.bad_handles, 0);
  EXPECT_EQ(counters.surface_size_mismatches, 0);
}

}  // namespace quorix::video::testing
