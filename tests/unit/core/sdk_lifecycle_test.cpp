// InitSdk / ShutdownSdk against the real libsrtp and the real identity sources of this machine.
#include <quorix/player/player.h>
#include <quorix/player/player.hpp>

#include "core/sdk_state.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>

#include <thread>

#if defined(_WIN32)
#include <windows.h>
#include <objbase.h>
#else
#include <sys/utsname.h>
#endif

namespace {

using quorix::core::deviceId;
using quorix::core::operatingSystemName;
using quorix::core::operatingSystemVersion;
using quorix::core::sdk_initialized;

// Exercises SDK start-up and shutdown through process-wide state: the flag sdk_initialized and the
// text buffers deviceId, operatingSystemName and operatingSystemVersion. The lifecycle suite runs
// one scenario through a table of function pointers, once for the C++ interface and once for the C
// one. The remaining tests call the C++ interface directly to check the form and origin of the
// texts and, on Windows, the COM state of the calling thread. Because the state outlives a test,
// each one ends its normal path with a shutdown, so that the next can start afresh.
struct SdkApi {
  const char* name;
  bool (*init)();
  void (*shutdown)();
};

void PrintTo(const SdkApi& api, std::ostream* os) { *os << api.name; }

bool CInit() { return QuorixPlayerInitSdk(); }
void CShutdown() { QuorixPlayerShutdownSdk(); }

class SdkLifecycle : public ::testing::TestWithParam<SdkApi> {};

TEST_P(SdkLifecycle, NestedInitFailsAtSrtpAndShutdownAllowsItAgain) {
  const SdkApi& api = GetParam();
  ASSERT_TRUE(api.init());
  EXPECT_TRUE(sdk_initialized.load());
  // Copies, not pointers: the buffers are overwritten below, and the second start is compared with
  // these values.
  const std::string first_id = deviceId;
  const std::string first_version = operatingSystemVersion;

  // A nested InitSdk must fail before the identity steps: mark the texts and see them survive.
  std::strcpy(deviceId, "marker-id");
  std::strcpy(operatingSystemName, "marker-name");
  std::strcpy(operatingSystemVersion, "marker-version");
  EXPECT_FALSE(api.init());
  EXPECT_STREQ(deviceId, "marker-id");
  EXPECT_STREQ(operatingSystemName, "marker-name");
  EXPECT_STREQ(operatingSystemVersion, "marker-version");
  EXPECT_TRUE(sdk_initialized.load()) << "a failed InitSdk leaves the flag as it was";

  api.shutdown();
  EXPECT_FALSE(sdk_initialized.load());
  EXPECT_STREQ(deviceId, "marker-id") << "ShutdownSdk keeps the texts";

  ASSERT_TRUE(api.init()) << "libsrtp must accept a new start after shutdown";
  EXPECT_TRUE(sdk_initialized.load());
  EXPECT_EQ(std::string(deviceId), first_id) << "the identity is recomputed";
  EXPECT_EQ(std::string(operatingSystemVersion), first_version);
  // Only a change from the marker is required, as no earlier copy of the name was kept.
  EXPECT_STRNE(operatingSystemName, "marker-name");
  api.shutdown();
  EXPECT_FALSE(sdk_initialized.load());
}

INSTANTIATE_TEST_SUITE_P(
    BothInterfaces, SdkLifecycle,
    ::testing::Values(SdkApi{"cxx", quorix::player::InitSdk, quorix::player::ShutdownSdk},
                      SdkApi{"c", CInit, CShutdown}),
    [](const ::testing::TestParamInfo<SdkApi>& info) { return std::string(info.param.name); });

TEST(SdkIdentity, TextsAreBoundedAndWellFormed) {
  ASSERT_TRUE(quorix::player::InitSdk());
  EXPECT_LT(std::strlen(operatingSystemName), 256u);
  EXPECT_LT(std::strlen(operatingSystemVersion), 256u);
  EXPECT_LT(std::strlen(deviceId), 256u);

  // The version is "%d.%d.%d" whenever the system answers.
  int major = -1, minor = -1, build = -1;
  char rest = 0;
  if (operatingSystemVersion[0] != '\0') {
    // The trailing %c catches anything after the third number: "10.0.19045" converts 3 items,
    // while "10.0.19045x" converts 4 and fails the check.
    EXPECT_EQ(std::sscanf(operatingSystemVersion, "%d.%d.%d%c", &major, &minor, &build, &rest), 3)
        << operatingSystemVersion;
  }
  // The device id is empty or 32 hexadecimal digits.
  const std::string id = deviceId;
  if (!id.empty()) {
    EXPECT_EQ(id.size(), 32u) << id;
    for (char c : id) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << id;
  }
  quorix::player::ShutdownSdk();
}

#if defined(_WIN32)
TEST(SdkLifecycleWindows, InitFromASingleThreadedApartmentSucceedsAndKeepsIt) {
  bool init_result = false;
  // Starts as a failure code, so an early return from the lambda fails the check after the join.
  HRESULT again = E_FAIL;
  // COM apartments belong to a thread, so a fresh one is used, free of whatever the test runner's
  // thread has joined.
  std::thread caller([&] {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
    init_result = quorix::player::InitSdk();
    quorix::player::ShutdownSdk();
    // ShutdownSdk must not have left the apartment it did not join: the thread is still in it.
    again = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Every successful CoInitializeEx, S_FALSE included, needs its own CoUninitialize: this one
    // balances the probe, the next one the thread's first call.
    if (SUCCEEDED(again)) CoUninitialize();
    CoUninitialize();
  });
  caller.join();
  EXPECT_TRUE(init_result);
  // S_FALSE means the thread was already in this apartment; S_OK would mean the shutdown had ended
  // it.
  EXPECT_EQ(again, S_FALSE);
}
#endif

#if !defined(_WIN32)
TEST(SdkIdentity, LinuxSourcesAreReadAsTheyStand) {
  ASSERT_TRUE(quorix::player::InitSdk());

  struct utsname info {};
  ASSERT_EQ(uname(&info), 0);
  int major = 0, minor = 0, patch = 0;
  // A release such as "5.15.0-91-generic" gives 3 numbers and the suffix is ignored; "6.1-rc3"
  // gives 2, and the expected text becomes "6.1.0".
  const int parsed = std::sscanf(info.release, "%d.%d.%d", &major, &minor, &patch);
  ASSERT_GE(parsed, 2) << info.release;
  char expected[64];
  std::snprintf(expected, sizeof expected, "%d.%d.%d", major, minor, parsed == 3 ? patch : 0);
  EXPECT_STREQ(operatingSystemVersion, expected);

  std::ifstream machine_id("/etc/machine-id");
  std::string line;
  // getline drops the newline, so 32 counts the digits alone. If the file cannot be opened, line
  // stays empty, the loop below does nothing and an empty device id is expected.
  bool well_formed = machine_id && std::getline(machine_id, line) && line.size() == 32;
  for (char c : line) well_formed = well_formed && std::isxdigit(static_cast<unsigned char>(c));
  if (well_formed) {
    EXPECT_EQ(std::string(deviceId), line);
  } else {
    EXPECT_STREQ(deviceId, "");
  }
  quorix::player::ShutdownSdk();
}
#endif

}  // namespace
