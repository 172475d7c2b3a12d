#include "amd_test_environment.h"

#include <cstdlib>

#if defined(_WIN32)
#include "platform/win32/windows_headers.h"
#include <dxgi.h>

#include <cwchar>
#endif

namespace quorix::video::testing {

std::string WinePhase() {
  const char* phase = std::getenv("QUORIX_WINE_PHASE");
  return phase != nullptr ? phase : "";
}

bool AmdAdapterRequired() { return !WinePhase().empty(); }

#if defined(_WIN32)

namespace {

constexpr wchar_t kDirect3DKey[] = L"Software\\Wine\\Direct3D";
constexpr wchar_t kVendorValue[] = L"VideoPciVendorID";
// Wine applies a vendor id only together with a device id it knows for that vendor (otherwise it
// keeps the adapter it guessed): an AMD Radeon RX 480.
constexpr wchar_t kDeviceValue[] = L"VideoPciDeviceID";
constexpr DWORD kAmdVendor = 0x1002;
constexpr DWORD kAmdDevice = 0x67DF;

std::optional<DWORD> ReadValue(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, kDirect3DKey, name, RRF_RT_REG_DWORD, nullptr, &value,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

void WriteValue(const wchar_t* name, std::optional<DWORD> value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kDirect3DKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  if (value) {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value), sizeof(DWORD));
  } else {
    RegDeleteValueW(key, name);
  }
  RegCloseKey(key);
}

// Runs before main: re-runs the program with the AMD vendor id in place when it is not.
struct ReRunAsAmd {
  ReRunAsAmd() {
    // Only under the Wine runner; a real Windows machine keeps its own adapters.
    if (std::getenv("QUORIX_WINE_PHASE") == nullptr) return;
    const std::optional<DWORD> previous_vendor = ReadValue(kVendorValue);
    const std::optional<DWORD> previous_device = ReadValue(kDeviceValue);
    if (previous_vendor == kAmdVendor && previous_device == kAmdDevice) return;
    WriteValue(kVendorValue, kAmdVendor);
    WriteValue(kDeviceValue, kAmdDevice);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // A desktop of its own: Wine starts a desktop's window process from the first program that
    // opens it, with that program's display. A desktop already opened by a program without a
    // display (the runner's probe, a test that needs none) cannot make the windows that
    // Direct3D needs.
    wchar_t desktop[] = L"WinSta0\\quorix-amd-test";
    startup.lpDesktop = desktop;
    PROCESS_INFORMATION process = {};
    wchar_t* command_line = GetCommandLineW();
    std::wstring copy(command_line);
    DWORD code = 1;
    if (CreateProcessW(nullptr, copy.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
      WaitForSingleObject(process.hProcess, INFINITE);
      GetExitCodeProcess(process.hProcess, &code);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
    WriteValue(kVendorValue, previous_vendor);
    WriteValue(kDeviceValue, previous_device);
    ExitProcess(code);
  }
} rerun_as_amd;

}  // namespace

std::optional<AmdAdapter> FirstAmdAdapter() {
  IDXGIFactory* factory = nullptr;
  if (FAILED(CreateDXGIFactory(__uuidof(IDXGIFactory), reinterpret_cast<void**>(&factory)))) {
    return std::nullopt;
  }
  std::optional<AmdAdapter> found;
  for (UINT i = 0; !found; ++i) {
    IDXGIAdapter* adapter = nullptr;
    if (FAILED(factory->EnumAdapters(i, &adapter))) break;
    DXGI_ADAPTER_DESC desc = {};
    if (SUCCEEDED(adapter->GetDesc(&desc)) && desc.VendorId == kAmdVendor) {
      AmdAdapter amd;
      amd.luid = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(desc.AdapterLuid.HighPart))
                  << 32) |
                 desc.AdapterLuid.LowPart;
      amd.name.assign(desc.Description, wcsnlen(desc.Description, 128));
      amd.ordinal = i;
      found = amd;
    }
    adapter->Release();
  }
  factory->Release();
  return found;
}

#else

std::optional<AmdAdapter> FirstAmdAdapter() { return std::nullopt; }

#endif

}  // namespace quorix::video::testing
