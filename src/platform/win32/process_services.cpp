// Process-wide Windows services: Winsock 2.2, the multithreaded COM apartment of the thread that
// calls InitSdk (the library's own threads create their COM objects in it without initialising
// COM themselves), and the 1 ms multimedia timer period for the library's short waits.
#include "platform/process_services.h"

#include <winsock2.h>
#include <windows.h>
#include <objbase.h>
#include <mmsystem.h>

namespace quorix::platform {

bool StartSockets() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void StopSockets() { WSACleanup(); }

bool StartCom(bool* needs_stop) {
  const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (SUCCEEDED(result)) {
    // S_FALSE (already in the apartment) also counts one initialisation that must be undone.
    if (needs_stop != nullptr) *needs_stop = true;
    return true;
  }
  if (needs_stop != nullptr) *needs_stop = false;
  // The thread already belongs to a single-threaded apartment: accepted, and nothing to undo.
  return result == RPC_E_CHANGED_MODE;
}

void StopCom() { CoUninitialize(); }

void StartHighResolutionTimer() { timeBeginPeriod(1); }
void StopHighResolutionTimer() { timeEndPeriod(1); }

}  // namespace quorix::platform
