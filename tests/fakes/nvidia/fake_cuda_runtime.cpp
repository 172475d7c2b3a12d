// The fake CUDA runtime (libcudart.so.12 / cudart64_12.dll): the entry points under their
// exported names, forwarding to the shared fake core. Built once complete and, for the tests
// of incomplete runtimes, once per left-out entry point (QUORIX_FAKE_OMIT_<name>). Loading
// and unloading are reported to the core.
#include "fake_nvidia_shim.h"

using namespace quorix::fake_nvidia;

FAKE_NVIDIA_REPORT_LOADING(Library::Runtime)

#ifndef QUORIX_FAKE_OMIT_cudaGetDeviceCount
FAKE_EXPORT cudaError_t QUORIX_CUDAAPI cudaGetDeviceCount(int* count) {
  return CudaGetDeviceCount(count);
}
#endif
#ifndef QUORIX_FAKE_OMIT_cudaGetDeviceProperties_v2
FAKE_EXPORT cudaError_t QUORIX_CUDAAPI cudaGetDeviceProperties_v2(cudaDeviceProp* properties,
                                                                  int device) {
  return CudaGetDeviceProperties(properties, device);
}
#endif
