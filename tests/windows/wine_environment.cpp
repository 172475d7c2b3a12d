// Plain Win32 calls only: this must report what any Windows program would see.
#include "wine_environment.h"

#include <windows.h>

namespace quorix::wine {
namespace {

// The layout of RTL_OSVERSIONINFOEXW, declared here to stay off the DDK headers. The extended
// form (284 bytes) is the one whose size may be announced as 284: RtlGetVersion fills the extra
// fields when told so, which would overrun the 276-byte plain RTL_OSVERSIONINFOW.
struct OsVersionInfoW {
  ULONG size;
  ULONG major;
  ULONG minor;
  ULONG build;
  ULONG platform;
  WCHAR service_pack[128];
  USHORT service_pack_major;
  USHORT service_pack_minor;
  USHORT suite_mask;
  UCHAR product_type;
  UCHAR reserved;
};
static_assert(sizeof(OsVersionInfoW) == 284);

using RtlGetVersionFn = LONG(WINAPI*)(OsVersionInfoW*);

}  // namespace

std::optional<SystemVersion> QuerySystemVersion() {
  HMODULE ntdll = GetModuleHandleA("ntdll");
  if (ntdll == nullptr) return std::nullopt;
  auto get_version = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (get_version == nullptr) return std::nullopt;
  OsVersionInfoW info{};
  info.size = sizeof(info);
  if (get_version(&info) != 0) return std::nullopt;
  return SystemVersion{info.major, info.minor, info.build};
}

std::optional<std::string> QueryMachineId() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\SQMClient", 0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  char buffer[256] = {};
  DWORD type = 0;
  DWORD size = sizeof(buffer) - 1;  // room for a terminator the registry may not store
  LONG status =
      RegQueryValueExA(key, "MachineId", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  buffer[size < sizeof(buffer) ? size : sizeof(buffer) - 1] = '\0';
  return std::string(buffer);
}

bool BrandingLibraryPresent() {
  HMODULE module = LoadLibraryA("winbrand.dll");
  if (module == nullptr) return false;
  FreeLibrary(module);
  return true;
}

}  // namespace quorix::wine
