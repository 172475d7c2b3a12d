// Windows sources of the identity texts: the branding service's long product name, the running
// system's version from RtlGetVersion (GetVersionEx lies to applications without a manifest), and
// the MachineId registry value. Each text is empty when its source is missing.
#include "platform/device_identity.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorix::platform {

namespace {

// Our own declaration of the extended version record. RtlGetVersion writes as many bytes as the
// size field claims, so the record must really be 284 bytes: the basic form is only 276, and
// announcing 284 with it would let the call write 8 bytes past the structure.
struct OsVersionRecord {
  ULONG size;
  ULONG major_version;
  ULONG minor_version;
  ULONG build_number;
  ULONG platform_id;
  WCHAR service_pack[128];
  USHORT service_pack_major;
  USHORT service_pack_minor;
  USHORT suite_mask;
  UCHAR product_type;
  UCHAR reserved;
};
static_assert(sizeof(OsVersionRecord) == 284, "RtlGetVersion record size");

using RtlGetVersionFn = LONG(WINAPI*)(OsVersionRecord*);
// Returns a string allocated by the branding service, released with GlobalFree.
using BrandingFormatStringFn = LPWSTR(WINAPI*)(LPCWSTR format);

}  // namespace

std::string OperatingSystemName() {
  char name[256] = {};
  HMODULE library = LoadLibraryA("winbrand.dll");
  if (library == nullptr) return {};
  auto format = reinterpret_cast<BrandingFormatStringFn>(
      reinterpret_cast<void*>(GetProcAddress(library, "BrandingFormatString")));
  if (format != nullptr) {
    LPWSTR wide = format(L"%WINDOWS_LONG%");
    if (wide != nullptr) {
      std::size_t converted = 0;
      // _TRUNCATE keeps at most 255 bytes and always terminates.
      if (wcstombs_s(&converted, name, sizeof name, wide, _TRUNCATE) != 0 && converted == 0) {
        name[0] = '\0';
      }
      GlobalFree(wide);
    }
  }
  FreeLibrary(library);
  return name;
}

std::string OperatingSystemVersion() {
  // ntdll is mapped into every process; it is looked up, never loaded or freed here.
  HMODULE ntdll = GetModuleHandleA("ntdll");
  if (ntdll == nullptr) return {};
  auto get_version = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (get_version == nullptr) return {};
  OsVersionRecord record;
  std::memset(&record, 0, sizeof record);
  record.size = sizeof record;
  if (get_version(&record) != 0) return {};
  char text[256];
  std::snprintf(text, sizeof text, "%d.%d.%d", static_cast<int>(record.major_version),
                static_cast<int>(record.minor_version), static_cast<int>(record.build_number));
  return text;
}

std::string RawMachineId() {
  // One byte more than the value may fill, so the text is terminated even when the stored
  // value carries no terminator of its own.
  char value[257] = {};
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\SQMClient", &key) != ERROR_SUCCESS) {
    return {};
  }
  DWORD size = 256;
  if (RegQueryValueExA(key, "MachineId", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) !=
      ERROR_SUCCESS) {
    // A failed read (ERROR_MORE_DATA among others) may leave anything in the buffer.
    std::memset(value, 0, sizeof value);
  }
  RegCloseKey(key);
  value[255] = '\0';  // at most 255 characters are used
  return value;
}

}  // namespace quorix::platform
