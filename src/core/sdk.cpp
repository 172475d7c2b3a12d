// InitSdk and ShutdownSdk: the process-wide services every player shares and the identity texts
// every session request carries.
//
// Threads: both run on the application's thread, never concurrently with each other or with any
// player operation, so they take no lock. The session threads only read what is set here.
#include <quorix/player/player.hpp>

#include "core/identity_text.h"
#include "core/sdk_state.h"
#include "platform/device_identity.h"
#include "platform/process_services.h"

#include <srtp2/srtp.h>

namespace quorix::core {

char operatingSystemName[kIdentityTextSize] = {};
char operatingSystemVersion[kIdentityTextSize] = {};
char deviceId[kIdentityTextSize] = {};
std::atomic<bool> sdk_initialized{false};

namespace {

// Whether the last InitSdk joined the multithreaded apartment itself and ShutdownSdk must leave
// it again. Not set when the thread already belonged to another apartment.
bool com_needs_stop = false;

}  // namespace

}  // namespace quorix::core

namespace quorix::player {

bool InitSdk() {
  using namespace quorix::core;

  if (!platform::StartSockets()) return false;
  // libsrtp refuses a second initialisation without srtp_shutdown in between (its debug module
  // is already registered), which is what makes a nested InitSdk fail here.
  if (srtp_init() != srtp_err_status_ok) return false;
  bool needs_stop = false;
  if (!platform::StartCom(&needs_stop)) return false;
  com_needs_stop = needs_stop;
  // The session and presentation threads wait in 1 ms steps.
  platform::StartHighResolutionTimer();

  // The identity steps never fail InitSdk: a missing source leaves its text empty.
  // Nothing is thrown across the interface; an allocation failure leaves the text empty.
  try {
    CopyBounded(platform::OperatingSystemName(), operatingSystemName, kIdentityTextSize);
  } catch (...) {
    operatingSystemName[0] = '\0';
  }
  try {
    CopyBounded(platform::OperatingSystemVersion(), operatingSystemVersion, kIdentityTextSize);
  } catch (...) {
    operatingSystemVersion[0] = '\0';
  }
  try {
    CopyBounded(DeviceIdFromRawMachineId(platform::RawMachineId()), deviceId, kIdentityTextSize);
  } catch (...) {
    deviceId[0] = '\0';
  }

  sdk_initialized.store(true, std::memory_order_release);
  return true;
}

void ShutdownSdk() {
  using namespace quorix::core;

  if (com_needs_stop) {
    platform::StopCom();
    com_needs_stop = false;
  }
  platform::StopHighResolutionTimer();
  srtp_shutdown();
  platform::StopSockets();
  sdk_initialized.store(false, std::memory_order_release);
}

}  // namespace quorix::player
