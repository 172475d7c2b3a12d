// The fake CUDA driver (libcuda.so.1 / nvcuda.dll): the entry points under their
// exported names, forwarding to the shared fake core. Built once complete and, for the tests
// of incomplete runtimes, once per left-out entry point (QUORIX_FAKE_OMIT_<name>). Loading
// and unloading are reported to the core.
#include "fake_nvidia_shim.h"

using namespace quorix::fake_nvidia;

FAKE_NVIDIA_REPORT_LOADING(Library::Driver)

#ifndef QUORIX_FAKE_OMIT_cuInit
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuInit(unsigned int flags) { return CuInit(flags); }
#endif
#ifndef QUORIX_FAKE_OMIT_cuCtxCreate_v2
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuCtxCreate_v2(CUcontext* context, unsigned int flags,
                                                   CUdevice device) {
  return CuCtxCreate(context, flags, device);
}
#endif
#ifndef QUORIX_FAKE_OMIT_cuCtxDestroy_v2
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuCtxDestroy_v2(CUcontext context) {
  return CuCtxDestroy(context);
}
#endif
#ifndef QUORIX_FAKE_OMIT_cuCtxPushCurrent_v2
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuCtxPushCurrent_v2(CUcontext context) {
  return CuCtxPushCurrent(context);
}
#endif
#ifndef QUORIX_FAKE_OMIT_cuCtxPopCurrent_v2
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuCtxPopCurrent_v2(CUcontext* context) {
  return CuCtxPopCurrent(context);
}
#endif
#ifndef QUORIX_FAKE_OMIT_cuMemAllocHost_v2
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuMemAllocHost_v2(void** pointer, std::size_t bytes) {
  return CuMemAllocHost(pointer, bytes);
}
#endif
#ifndef QUORIX_FAKE_OMIT_cuMemFreeHost
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuMemFreeHost(void* pointer) { return CuMemFreeHost(pointer); }
#endif
#ifndef QUORIX_FAKE_OMIT_cuMemcpy2DAsync_v2
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuMemcpy2DAsync_v2(const CUDA_MEMCPY2D* copy, CUstream stream) {
  return CuMemcpy2DAsync(copy, stream);
}
#endif
#ifndef QUORIX_FAKE_OMIT_cuStreamSynchronize
FAKE_EXPORT CUresult QUORIX_CUDAAPI cuStreamSynchronize(CUstream stream) {
  return CuStreamSynchronize(stream);
}
#endif
