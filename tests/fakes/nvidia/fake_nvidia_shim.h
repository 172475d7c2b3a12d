// What every fake NVIDIA shim library shares: the export attribute for its entry points and the
// report of its loading and unloading to the core, so that tests can see which libraries the
// product kept open. Include once per shim source; the loading report defines file-local hooks.
#pragma once

#include "fake_nvidia_core.h"

#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Runs on the loader's thread when the shim is mapped and unmapped; `library` is a
// quorix::fake_nvidia::Library value.
#define FAKE_NVIDIA_REPORT_LOADING(library)                                                     \
  namespace {                                                                                   \
  __attribute__((constructor)) void Loaded() { quorix::fake_nvidia::NoteLoaded(library, 1); }   \
  __attribute__((destructor)) void Unloaded() { quorix::fake_nvidia::NoteLoaded(library, -1); } \
  }
