// The Wine runner promises each test program a prefix in a known state per phase:
//   default    a fresh prefix: Windows 7 version numbers, no MachineId value
//   machineid  the MachineId value set to QUORIX_WINE_MACHINE_ID
//   win10      as machineid, and the prefix switched to Windows 10
// Tests of the device identity and of version-dependent paths rely on these states; a runner that
// forgot a step (or a Wine that changed its defaults) must show up here, not as odd identity tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "wine_environment.h"

namespace quorix::wine {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

struct PhaseExpectation {
  const char* phase;
  unsigned long major;
  unsigned long minor;
  bool machine_id_set;
};

constexpr PhaseExpectation kPhases[] = {
    {"default", 6, 1, false},
    {"machineid", 6, 1, true},
    {"win10", 10, 0, true},
};

const PhaseExpectation* ExpectationFor(const std::string& phase) {
  for (const auto& expectation : kPhases) {
    if (phase == expectation.phase) return &expectation;
  }
  return nullptr;
}

TEST(WineRunnerTest, PrefixMatchesThePhase) {
  const std::string phase = Env("QUORIX_WINE_PHASE");
  const PhaseExpectation* expected = ExpectationFor(phase);
  ASSERT_NE(expected, nullptr) << "unknown or missing QUORIX_WINE_PHASE: '" << phase << "'";

  auto version = QuerySystemVersion();
  ASSERT_TRUE(version.has_value()) << "RtlGetVersion missing from ntdll";
  EXPECT_EQ(version->major, expected->major) << phase;
  EXPECT_EQ(version->minor, expected->minor) << phase;
  EXPECT_GT(version->build, 0u) << phase;

  auto machine_id = QueryMachineId();
  if (expected->machine_id_set) {
    const std::string wanted = Env("QUORIX_WINE_MACHINE_ID");
    ASSERT_FALSE(wanted.empty()) << "the runner must name the MachineId it set";
    ASSERT_TRUE(machine_id.has_value()) << phase;
    EXPECT_EQ(*machine_id, wanted);
  } else {
    EXPECT_FALSE(machine_id.has_value()) << "unexpected MachineId " << machine_id.value_or("");
  }
}

TEST(WineRunnerTest, PerTestEnvironmentArrives) {
  EXPECT_EQ(Env("QUORIX_WINE_RUNNER_PROBE"), "per-test");
}

// The host-side preparation step ran before this run and its scratch directory is reachable
// under the Windows path the runner passes.
TEST(WineRunnerTest, HostPreparationIsVisible) {
  const std::string scratch = Env("QUORIX_WINE_SCRATCH");
  ASSERT_FALSE(scratch.empty());
  EXPECT_EQ(scratch.rfind("Z:\\", 0), 0u) << scratch;
  std::ifstream marker(scratch + "\\marker.txt");
  ASSERT_TRUE(marker.is_open()) << scratch;
  std::string line;
  std::getline(marker, line);
  EXPECT_EQ(line, "prepared on the host");
}

// The missing-branding path of the SDK start-up is the one Wine exercises.
TEST(WineRunnerTest, NoBrandingLibrary) { EXPECT_FALSE(BrandingLibraryPresent()); }

}  // namespace
}  // namespace quorix::wine
