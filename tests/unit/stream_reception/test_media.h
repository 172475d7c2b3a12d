// Media for the service tests, made by ffmpeg at test time into the build tree. Each file is
// written under a per-process name and renamed into place, so test processes running side by
// side never read a half-written clip; a later run reuses what an earlier one made.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorix::stream::testing {

inline const std::filesystem::path& MediaDir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d = QUORIX_TEST_MEDIA_DIR;
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Runs ffmpeg quietly with `arguments`; true when it exits 0.
inline bool RunFfmpeg(const std::string& arguments) {
  const std::string command =
      std::string(QUORIX_TEST_FFMPEG) + " -hide_banner -loglevel error -nostdin -y " + arguments;
  return std::system(command.c_str()) == 0;
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes `name` in the media folder by running ffmpeg with `arguments` and the output path, unless
// it is already there. Empty when ffmpeg fails.
inline std::filesystem::path MakeOnce(const std::string& name, const std::string& arguments) {
  const std::filesystem::path p = MediaDir() / name;
  if (std::filesystem::exists(p)) return p;
  const std::filesystem::path part = MediaDir() / (name + ".part" + std::to_string(::getpid()));
  if (!RunFfmpeg(arguments + " " + part.string())) return std::filesystem::path();
  std::filesystem::rename(part, p);
  return p;
}

// A 2-second 25 fps H.264 clip, one slice per picture, IDR every 25 pictures, no B frames.
inline std::filesystem::path H264Clip() {
  static const std::filesystem::path path =
      MakeOnce("clip.h264",
               "-f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v libx264 -preset ultrafast "
               "-g 25 -bf 0 -x264-params slices=1 -pix_fmt yuv420p -f h264");
  return path;
}

// A 1-second AV1 clip as a low-overhead OBU stream.
inline std::filesystem::path Av1Clip() {
  static const std::filesystem::path path =
      MakeOnce("clip.obu",
               "-f lavfi -i testsrc=size=128x96:rate=25 -t 1 -c:v libaom-av1 -cpu-used 8 "
               "-usage realtime -g 25 -pix_fmt yuv420p -f obu");
  return path;
}

// 2 seconds of a 440 Hz tone as Ogg Opus, 20 ms packets.
inline std::filesystem::path OpusClip() {
  static const std::filesystem::path path =
      MakeOnce("clip.opus",
               "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -ac 2 -c:a libopus "
               "-b:a 32k -frame_duration 20 -f ogg");
  return path;
}

}  // namespace quorix::stream::testing
