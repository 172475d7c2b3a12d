// Which runtimes the back-end and the enumeration load, and what they make of a machine whose
// NVIDIA runtimes are missing or incomplete. Each machine is a directory of fake libraries; the
// library search path is fixed when a process starts, so each case runs this program again on
// that machine (QUORIX_FAKE_NVIDIA_REPORT) and reads the one-line report it prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "nvidia_fixture.h"
#include "video/decode/codec_enumeration.h"
#include "video/decode/nvdec/nvidia_decoder.h"

namespace quorix::video::testing {

// Child side: scripts one GPU with both codecs, opens the back-end on it with a parameter set
// pair, destroys it, enumerates, and prints
//   init=<0|1> loaded=<driver><nvcuvid><runtime> after=<same, once destroyed> entries=<ids>
int PrintMachineReport() {
  namespace fake = quorix::fake_nvidia;
  fake::Reset();
  fake::AddDevice(MakeDevice(kUuidA, "Fake GPU A"));
  // Any bytes do for the open: the parser takes parameter sets without judging them.
  static const std::uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x0B, 0xDA, 0x05, 0x82, 0x5A};
  static const std::uint8_t pps[] = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
  CodecConfig config;
  config.sps = sps;
  config.sps_size = sizeof(sps);
  config.pps = pps;
  config.pps_size = sizeof(pps);
  VideoDecoder front;
  fake::Counters loaded;
  bool opened = false;
  {
    NvidiaDecoder backend;
    loaded = fake::GetCounters();
    backend.codec = VideoCodecType::H264;
    std::memcpy(backend.gpu_id.data(), kUuidA, 16);
    opened = backend.Init(&front, &config);
    backend.Close();
  }
  const fake::Counters after = fake::GetCounters();
  std::vector<VideoCodecEntry> entries;
  EnumerateNvidiaDecoders(&entries);
  const fake::Counters end = fake::GetCounters();
  std::string ids;
  for (const VideoCodecEntry& entry : entries) ids += (ids.empty() ? "" : ",") + entry.id;
  std::printf("init=%d loaded=%d%d%d after=%d%d%d entries=%s leaks=%d\n", opened ? 1 : 0,
              loaded.driver_loaded, loaded.nvcuvid_loaded, loaded.runtime_loaded,
              after.driver_loaded, after.nvcuvid_loaded, after.runtime_loaded, ids.c_str(),
              end.contexts_alive + end.locks_alive + end.parsers_alive + end.decoders_alive +
                  end.driver_loaded + end.nvcuvid_loaded + end.runtime_loaded);
  return 0;
}

namespace {

#if !defined(_WIN32)

struct LoadingCase {
  const char* machine;
  bool opens;
  const char* loaded;   // driver, nvcuvid, runtime: 1 when the back-end had it loaded
  const char* entries;  // what the enumeration lists
};

void PrintTo(const LoadingCase& c, std::ostream* out) { *out << c.machine; }

std::string RunReport(const std::string& machine) {
  char self[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return "no program path";
  const std::string command = "QUORIX_FAKE_NVIDIA_REPORT=1 QUORIX_FAKE_NVIDIA_MACHINE=" + machine +
                              " LD_LIBRARY_PATH='" QUORIX_FAKE_NVIDIA_MACHINES_DIR "/" + machine +
                              "' '" + std::string(self, static_cast<std::size_t>(length)) + "'";
  std::string output;
  if (FILE* child = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), child) != nullptr) output += buffer;
    if (pclose(child) != 0) output += " (child failed)";
  }
  return output;
}

class NvidiaRuntimeLoading : public ::testing::TestWithParam<LoadingCase> {};

TEST_P(NvidiaRuntimeLoading, opens_and_lists_only_what_the_machine_provides) {
  const LoadingCase& c = GetParam();
  const std::string expected = std::string("init=") + (c.opens ? "1" : "0") +
                               " loaded=" + c.loaded + " after=000 entries=" + c.entries +
                               " leaks=0\n";
  EXPECT_EQ(RunReport(c.machine), expected);
}

// A missing library or entry point stops the back-end's loading at that point (the libraries
// after it are not even loaded). The enumeration needs less: five driver entry points,
// cuvidGetDecoderCaps and the two runtime calls.
INSTANTIATE_TEST_SUITE_P(
    Machines, NvidiaRuntimeLoading,
    ::testing::Values(
        LoadingCase{"complete", true, "111", "NVDEC_AV1,NVDEC_H264"},
        LoadingCase{"absent", false, "000", ""}, LoadingCase{"no_driver", false, "000", ""},
        LoadingCase{"no_nvcuvid", false, "100", ""}, LoadingCase{"no_runtime", false, "110", ""},
        LoadingCase{"driver_lacks_cuCtxPopCurrent_v2", false, "100", ""},
        LoadingCase{"driver_lacks_cuStreamSynchronize", false, "100", "NVDEC_AV1,NVDEC_H264"},
        LoadingCase{"nvcuvid_lacks_cuvidGetDecoderCaps", false, "110", ""},
        LoadingCase{"nvcuvid_lacks_cuvidGetDecodeStatus", false, "110", "NVDEC_AV1,NVDEC_H264"},
        LoadingCase{"runtime_lacks_cudaGetDeviceProperties_v2", false, "111", ""}),
    [](const ::testing::TestParamInfo<LoadingCase>& info) {
      return std::string(info.param.machine);
    });

#endif

}  // namespace
}  // namespace quorix::video::testing
