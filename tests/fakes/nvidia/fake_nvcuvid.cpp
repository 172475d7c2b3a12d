// The fake NVDEC runtime (libnvcuvid.so.1 / nvcuvid.dll): the entry points under their
// exported names, forwarding to the shared fake core. Built once complete and, for the tests
// of incomplete runtimes, once per left-out entry point (QUORIX_FAKE_OMIT_<name>). Loading
// and unloading are reported to the core.
#include "fake_nvidia_shim.h"

using namespace quorix::fake_nvidia;

// Exports the NVDEC entry points, each passing its arguments unchanged to one core function and
// returning that function's status. No state lives here: handles, counters and scripted failures
// belong to the core, which the driver and runtime shims share, so a context created through the
// driver shim is known when a lock is created here. Each export has its own guard, so defining one
// omit macro removes just that symbol.
FAKE_NVIDIA_REPORT_LOADING(Library::Nvcuvid)

#ifndef QUORIX_FAKE_OMIT_cuvidCtxLockCreate
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuvidCtxLockCreate(CUvideoctxlock* lock, CUcontext context) {
  return CuvidCtxLockCreate(lock, context);
}
#endif
#ifndef QUORIX_FAKE_OMIT_cuvidCtxLockDestroy
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuvidCtxLockDestroy(CUvideoctxlock lock) {
  return CuvidCtxLockDestroy(lock);
}
#endif
#ifndef QUORIX_FAKE_OMIT_cuvidCreateVideoParser
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuvidCreateVideoParser(CUvideoparser* parser,
                                                           CUVIDPARSERPARAMS* params) {
  // The parameters bring the callbacks that the core later runs while packets are parsed.
  return CuvidCreateVideoParser(parser, params);
}
#endif
#ifndef QUORIX_FAKE_OMIT_cuvidDestroyVideoParser
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuvidDestroyVideoParser(CUvideoparser parser) {
  return CuvidDestroyVideoParser(parser);
}
#endif
#ifndef QUORIX_FAKE_OMIT_cuvidCreateDecoder
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuvidCreateDecoder(CUvideodecoder* decoder,
                                                       CUVIDDECODECREATEINFO* info) {
  return CuvidCreateDecoder(decoder, info);
}
#endif
#ifndef QUORIX_FAKE_OMIT_cuvidDestroyDecoder
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuvidDestroyDecoder(CUvideodecoder decoder) {
  return CuvidDestroyDecoder(decoder);
}
#endif
#ifndef QUORIX_FAKE_OMIT_cuvidParseVideoData
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuvidParseVideoData(CUvideoparser parser,
                                                        CUVIDSOURCEDATAPACKET* packet) {
  // Callbacks run on this thread before the call returns and may enter the other exports, which
  // works because the core's lock is recursive.
  return CuvidParseVideoData(parser, packet);
}
#endif
#ifndef QUORIX_FAKE_OMIT_cuvidGetDecoderCaps
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuvidGetDecoderCaps(CUVIDDECODECAPS* caps) {
  return CuvidGetDecoderCaps(caps);
}
#endif
#ifndef QUORIX_FAKE_OMIT_cuvidDecodePicture
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuvidDecodePicture(CUvideodecoder decoder,
                                                       CUVIDPICPARAMS* picture) {
  // Usually reached from inside a parser callback.
  return CuvidDecodePicture(decoder, picture);
}
#endif
#ifndef QUORIX_FAKE_OMIT_cuvidMapVideoFrame64
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuvidMapVideoFrame64(CUvideodecoder decoder, int picture,
                                                         unsigned long long* device_pointer,
                                                         unsigned int* pitch,
                                                         CUVIDPROCPARAMS* params) {
  // The core's name has no 64 suffix; the exported one must keep it, since callers look it up by
  // that name.
  return CuvidMapVideoFrame(decoder, picture, device_pointer, pitch, params);
}
#endif
#ifndef QUORIX_FAKE_OMIT_cuvidUnmapVideoFrame64
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuvidUnmapVideoFrame64(CUvideodecoder decoder,
                                                           unsigned long long device_pointer) {
  // Pairs with a successful map; the core counts mappings still alive.
  return CuvidUnmapVideoFrame(decoder, device_pointer);
}
#endif
#ifndef QUORIX_FAKE_OMIT_cuvidGetDecodeStatus
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuvidGetDecodeStatus(CUvideodecoder decoder, int picture,
                                                         CUVIDGETDECODESTATUS* status) {
  // Reports success unless the test scripted another status for that picture.
  return CuvidGetDecodeStatus(decoder, picture, status);
}
#endif
