// InitSdk's identity texts under Wine, phase by phase as the Wine runner prepares the prefix
// (QUORIX_WINE_PHASE): no MachineId and Windows 7 numbers in "default", the runner's MachineId
// in "machineid", and Windows 10 numbers in "win10". Wine ships no branding library, so the
// system name is always empty. The registry cases write the MachineId value themselves and put
// the runner's value back afterwards, since later phases and programs rely on it.
#include <quorix/player/player.hpp>

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/sdk_state.h"
#include "wine_environment.h"

namespace {

using quorix::core::deviceId;
using quorix::core::operatingSystemName;
using quorix::core::operatingSystemVersion;

constexpr char kKeyPath[] = "SOFTWARE\\Microsoft\\SQMClient";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

struct PhaseFacts {
  const char* phase;
  int major;
  int minor;
  bool machine_id_set;
};

constexpr PhaseFacts kPhases[] = {
    {"default", 6, 1, false},
    {"machineid", 6, 1, true},
    {"win10", 10, 0, true},
};

const PhaseFacts* FactsOfThisRun() {
  const std::string phase = Env("QUORIX_WINE_PHASE");
  for (const PhaseFacts& facts : kPhases) {
    if (phase == facts.phase) return &facts;
  }
  return nullptr;
}

// The device id a MachineId text of the form {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx} gives: the
// five groups joined, braces and hyphens dropped, letters as they stand.
std::string Joined(const std::string& machine_id) {
  std::string id;
  for (char c : machine_id) {
    if (c != '{' && c != '}' && c != '-') id += c;
  }
  return id;
}

// Writes MachineId as REG_SZ (with its terminator, as Windows tools store it).
bool WriteMachineId(const std::string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG result =
      RegSetValueExA(key, "MachineId", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

// Starts the SDK afresh so that it reads its sources again.
bool RestartSdk() {
  quorix::player::ShutdownSdk();
  return quorix::player::InitSdk();
}

TEST(SdkIdentityUnderWine, TheTextsAreWhatThePrefixOfThePhaseHolds) {
  const PhaseFacts* facts = FactsOfThisRun();
  if (facts == nullptr) GTEST_SKIP() << "runs under the Wine runner, which names the phase";
  ASSERT_TRUE(quorix::player::InitSdk());

  int major = -1, minor = -1, build = -1;
  char rest = 0;
  ASSERT_EQ(std::sscanf(operatingSystemVersion, "%d.%d.%d%c", &major, &minor, &build, &rest), 3)
      << "RtlGetVersion's numbers as major.minor.build: '" << operatingSystemVersion << "'";
  EXPECT_EQ(major, facts->major) << facts->phase;
  EXPECT_EQ(minor, facts->minor) << facts->phase;
  EXPECT_GT(build, 0);

  ASSERT_FALSE(quorix::wine::BrandingLibraryPresent());
  EXPECT_STREQ(operatingSystemName, "") << "no branding library, no name";

  if (facts->machine_id_set) {
    const std::string machine_id = Env("QUORIX_WINE_MACHINE_ID");
    ASSERT_EQ(machine_id.size(), 38u) << "the runner's MachineId: '" << machine_id << "'";
    EXPECT_EQ(std::string(deviceId), Joined(machine_id));
  } else {
    EXPECT_STREQ(deviceId, "") << "no MachineId value, no device id";
  }
  quorix::player::ShutdownSdk();
}

// The registry cases need the key the runner made; they restore its value in TearDown.
class MachineIdValue : public ::testing::Test {
 protected:
  void SetUp() override {
    const PhaseFacts* facts = FactsOfThisRun();
    if (facts == nullptr || !facts->machine_id_set) {
      GTEST_SKIP() << "runs in the phases where the runner set MachineId";
    }
    const std::optional<std::string> current = quorix::wine::QueryMachineId();
    ASSERT_TRUE(current.has_value());
    original_ = *current;
    ASSERT_EQ(original_, Env("QUORIX_WINE_MACHINE_ID"));
  }
  void TearDown() override {
    quorix::player::ShutdownSdk();
    if (!original_.empty()) {
      EXPECT_TRUE(WriteMachineId(original_));
      EXPECT_EQ(quorix::wine::QueryMachineId().value_or(""), original_) << "value put back";
    }
  }
  std::string original_;
};

TEST_F(MachineIdValue, ANestedInitSdkKeepsTheIdentityAndARestartReadsTheNewValue) {
  ASSERT_TRUE(quorix::player::InitSdk());
  const std::string first = deviceId;
  ASSERT_EQ(first, Joined(original_));

  // Another value (the same id in lower case) while the SDK runs: a second InitSdk fails before
  // it looks at the registry again.
  std::string lower = original_;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_NE(lower, original_) << "the runner's id has letters";
  ASSERT_TRUE(WriteMachineId(lower)) << "HKLM is writable in a Wine prefix";
  EXPECT_FALSE(quorix::player::InitSdk()) << "a nested InitSdk fails";
  EXPECT_EQ(std::string(deviceId), first) << "and does not recompute the identity";

  // ShutdownSdk, then InitSdk: succeeds and reads the value as it now stands, case kept.
  quorix::player::ShutdownSdk();
  ASSERT_TRUE(quorix::player::InitSdk()) << "InitSdk succeeds again after ShutdownSdk";
  EXPECT_EQ(std::string(deviceId), Joined(lower));
}

struct RegistryCase {
  const char* name;
  std::string value;
  std::string device_id;
};

class MachineIdForms : public MachineIdValue, public ::testing::WithParamInterface<RegistryCase> {};

TEST_P(MachineIdForms, GiveTheDeviceIdAsTheyStand) {
  const RegistryCase& c = GetParam();
  ASSERT_TRUE(WriteMachineId(c.value));
  ASSERT_TRUE(RestartSdk());
  EXPECT_EQ(std::string(deviceId), c.device_id) << "MachineId '" << c.value << "'";
  EXPECT_LT(std::strlen(deviceId), quorix::core::kIdentityTextSize);
}

INSTANTIATE_TEST_SUITE_P(
    Values, MachineIdForms,
    ::testing::Values(
        RegistryCase{"lower_case", "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}",
                     "0a1b2c3d4e5f60718293a4b5c6d7e8f9"},
        RegistryCase{"mixed_case", "{AbCdEf01-2345-6789-aBcD-eF0123456789}",
                     "AbCdEf0123456789aBcDeF0123456789"},
        // The groups are taken as the text has them, not checked for length or digits.
        RegistryCase{"other_group_lengths", "{ABC-D-E-F-0123}", "ABCDEF0123"},
        RegistryCase{"without_braces", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", ""},
        RegistryCase{"empty", "", ""},
        // 250 characters fit the 255 the SDK reads; the joined id keeps all 244 of its groups.
        RegistryCase{"long_groups_within_the_limit", "{" + std::string(240, 'A') + "-1-2-3-4}",
                     std::string(240, 'A') + "1234"},
        // A value longer than the 256-byte read fails to be read at all: no id.
        RegistryCase{"longer_than_the_read", "{" + std::string(300, 'B') + "-1-2-3-4}", ""}),
    [](const ::testing::TestParamInfo<RegistryCase>& info) { return info.param.name; });

}  // namespace
