/*
 * Binds the two runtime exports at construction, and creates a factory only if both were found.
 */
#include "video/decode/amf/amf_runtime.h"

namespace quorix::video::amf {

AmfRuntime::AmfRuntime() : library_(platform::DynamicLibrary::Open(kRuntimeLibrary)) {
  if (!library_) return;
  init_ = library_->Resolve<AMFInit_Fn>("AMFInit");
  query_version_ = library_->Resolve<AMFQueryVersion_Fn>("AMFQueryVersion");
  loaded_ = init_ != nullptr && query_version_ != nullptr;
}

bool AmfRuntime::CreateFactory(AMFFactory** factory, amf_uint64* version) {
  *factory = nullptr;
  *version = 0;
  if (!loaded_) return false;
  if (query_version_(version) != AMF_OK) return false;
  AMFFactory* made = nullptr;
  // On failure here *factory stays null, though *version already holds the number the query
  // returned.
  if (init_(*version, &made) != AMF_OK || made == nullptr) return false;
  *factory = made;
  return true;
}

}  // namespace quorix::video::amf
