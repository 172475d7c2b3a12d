// The loader half of the fake oneVPL dispatcher: one loader, the scripted implementations with
// their extended device ids, sessions on them. Everything the back-end and the enumeration only
// require to exist answers "unsupported".
#include <cstring>
#include <new>

#include "fake_mfx_state.h"

using namespace quorix::video::mfx;
using fake_mfx::TheState;

namespace {

// Plays the loader: MFXLoad creates one, enumeration describes the scripted implementations by
// index, and MFXCreateSession turns the same index into a session through NewSession. Script and
// log are the State shared with the decode half. Each description handed out must be released
// while the loader is still valid, and the log counts loaders and descriptions so a test can spot
// leaks.
struct Loader {
  int magic = 0x10ad;
};

bool Valid(mfxLoader handle) {
  return handle != nullptr && reinterpret_cast<Loader*>(handle)->magic == 0x10ad;
}

}  // namespace

FAKE_EXPORT mfxLoader MFXLoad() {
  if (TheState().script.loader_fails != 0) return nullptr;
  Loader* loader = new (std::nothrow) Loader();
  if (loader != nullptr) TheState().log.open_loaders++;
  return reinterpret_cast<mfxLoader>(loader);
}

FAKE_EXPORT void MFXUnload(mfxLoader handle) {
  // An invalid handle is ignored, so the loader count does not move for it.
  if (!Valid(handle)) return;
  delete reinterpret_cast<Loader*>(handle);
  TheState().log.open_loaders--;
}

// There are no configurations to filter with, so enumeration depends on the script alone.
FAKE_EXPORT mfxConfig MFXCreateConfig(mfxLoader) { return nullptr; }

FAKE_EXPORT mfxStatus MFXSetConfigFilterProperty(mfxConfig, const mfxU8*, mfxVariant) {
  return MFX_ERR_UNSUPPORTED;
}

FAKE_EXPORT mfxStatus MFXEnumImplementations(mfxLoader handle, mfxU32 index, mfxU32 format,
                                             mfxHDL* description) {
  if (!Valid(handle) || description == nullptr) return MFX_ERR_NULL_PTR;
  const FakeMfxScript& script = TheState().script;
  if (index >= static_cast<mfxU32>(script.implementation_count)) {
    // MFX_ERR_NOT_FOUND is the normal end of the list. With never_not_found set it does not come,
    // so a caller's loop needs its own bound.
    return script.never_not_found != 0 ? MFX_ERR_UNKNOWN : MFX_ERR_NOT_FOUND;
  }
  const FakeMfxImplementation& impl = script.implementations[index];
  // Affects this index only; later implementations can still be enumerated.
  if (impl.enum_status != 0) return impl.enum_status;
  if (format != MFX_IMPLCAPS_DEVICE_ID_EXTENDED) return MFX_ERR_UNSUPPORTED;
  auto* device = new (std::nothrow) mfxExtendedDeviceId{};
  if (device == nullptr) return MFX_ERR_MEMORY_ALLOC;
  device->VendorID = 0x8086;
  device->LUIDValid = impl.luid_valid != 0 ? 1 : 0;
  // Lowest byte first: a luid of 0x0102 is stored as 02 01 followed by six zeros.
  for (int i = 0; i < 8; ++i) device->DeviceLUID[i] = static_cast<mfxU8>(impl.luid >> (8 * i));
  // The structure starts zeroed and the last byte is left out of the copy, so the name stays
  // terminated.
  std::strncpy(device->DeviceName, "fake", sizeof(device->DeviceName) - 1);
  *description = device;
  TheState().log.outstanding_descriptions++;
  return MFX_ERR_NONE;
}

FAKE_EXPORT mfxStatus MFXDispReleaseImplDescription(mfxLoader handle, mfxHDL description) {
  if (!Valid(handle) || description == nullptr) return MFX_ERR_NULL_PTR;
  // Must be a pointer from MFXEnumImplementations, which allocated it as this type.
  delete static_cast<mfxExtendedDeviceId*>(description);
  TheState().log.outstanding_descriptions--;
  return MFX_ERR_NONE;
}

FAKE_EXPORT mfxStatus MFXCreateSession(mfxLoader handle, mfxU32 index, mfxSession* session) {
  if (!Valid(handle) || session == nullptr) return MFX_ERR_NULL_PTR;
  const FakeMfxScript& script = TheState().script;
  TheState().log.create_session_calls++;
  // Checked before the script lookup, which keeps the index stored in the session within the
  // scripted list.
  if (index >= static_cast<mfxU32>(script.implementation_count)) return MFX_ERR_NOT_FOUND;
  if (script.implementations[index].create_session_fails != 0) return MFX_ERR_UNSUPPORTED;
  *session = fake_mfx::NewSession(static_cast<int>(index));
  return *session != nullptr ? MFX_ERR_NONE : MFX_ERR_MEMORY_ALLOC;
}

FAKE_EXPORT mfxStatus MFXQueryAdapters(void*, void*) { return MFX_ERR_UNSUPPORTED; }
FAKE_EXPORT mfxStatus MFXQueryAdaptersDecode(mfxBitstream*, mfxU32, void*) {
  return MFX_ERR_UNSUPPORTED;
}
FAKE_EXPORT mfxStatus MFXQueryAdaptersNumber(mfxU32* count) {
  if (count == nullptr) return MFX_ERR_NULL_PTR;
  *count = static_cast<mfxU32>(TheState().script.implementation_count);
  return MFX_ERR_NONE;
}
