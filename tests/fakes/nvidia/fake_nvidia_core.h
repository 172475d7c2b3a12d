// The fake runtimes' implementations, one per entry point the product resolves. The shims export
// them under the runtimes' own names; see fake_nvidia_control.h for how tests script them.
#pragma once

#include "fake_nvidia_control.h"
#include "video/decode/nvdec/nvdec_api.h"

namespace quorix::fake_nvidia {

using namespace quorix::video::nvdec;

// Each shim hands its own value to FAKE_NVIDIA_REPORT_LOADING, which passes it on to NoteLoaded,
// so loads are told apart by library.
enum class Library : int { Driver, Nvcuvid, Runtime };
// `delta` is 1 from a shim's constructor and -1 from its destructor, so the deltas of one library
// add up to 1 while it is mapped and to 0 once it is gone. Opening a mapped library again does not
// run its constructor, so this counts mappings, not opens.
QUORIX_FAKE_NVIDIA_API void NoteLoaded(Library library, int delta);

// CUDA driver.
QUORIX_FAKE_NVIDIA_API CUresult CuInit(unsigned int flags);
// In CUDA a new context also becomes current on the calling thread; a caller that does not want it
// there pops it.
QUORIX_FAKE_NVIDIA_API CUresult CuCtxCreate(CUcontext* context, unsigned int flags,
                                            CUdevice device);
QUORIX_FAKE_NVIDIA_API CUresult CuCtxDestroy(CUcontext context);
// CUDA keeps a stack of current contexts per thread, so a push and its pop belong on the same
// thread.
QUORIX_FAKE_NVIDIA_API CUresult CuCtxPushCurrent(CUcontext context);
QUORIX_FAKE_NVIDIA_API CUresult CuCtxPopCurrent(CUcontext* context);
QUORIX_FAKE_NVIDIA_API CUresult CuMemAllocHost(void** pointer, std::size_t bytes);
QUORIX_FAKE_NVIDIA_API CUresult CuMemFreeHost(void* pointer);
// In CUDA the copy may still be running when this returns; the destination is ready to read only
// after CuStreamSynchronize on the same stream.
QUORIX_FAKE_NVIDIA_API CUresult CuMemcpy2DAsync(const CUDA_MEMCPY2D* copy, CUstream stream);
QUORIX_FAKE_NVIDIA_API CUresult CuStreamSynchronize(CUstream stream);

// NVDEC.
QUORIX_FAKE_NVIDIA_API CUresult CuvidCtxLockCreate(CUvideoctxlock* lock, CUcontext context);
QUORIX_FAKE_NVIDIA_API CUresult CuvidCtxLockDestroy(CUvideoctxlock lock);
QUORIX_FAKE_NVIDIA_API CUresult CuvidCreateVideoParser(CUvideoparser* parser,
                                                       CUVIDPARSERPARAMS* params);
QUORIX_FAKE_NVIDIA_API CUresult CuvidDestroyVideoParser(CUvideoparser parser);
QUORIX_FAKE_NVIDIA_API CUresult CuvidCreateDecoder(CUvideodecoder* decoder,
                                                   CUVIDDECODECREATEINFO* info);
QUORIX_FAKE_NVIDIA_API CUresult CuvidDestroyDecoder(CUvideodecoder decoder);
QUORIX_FAKE_NVIDIA_API CUresult CuvidParseVideoData(CUvideoparser parser,
                                                    CUVIDSOURCEDATAPACKET* packet);
QUORIX_FAKE_NVIDIA_API CUresult CuvidGetDecoderCaps(CUVIDDECODECAPS* caps);
QUORIX_FAKE_NVIDIA_API CUresult CuvidDecodePicture(CUvideodecoder decoder, CUVIDPICPARAMS* picture);
// `device_pointer` and `pitch` are outputs. The mapping lasts until CuvidUnmapVideoFrame gets the
// same pointer back.
QUORIX_FAKE_NVIDIA_API CUresult CuvidMapVideoFrame(CUvideodecoder decoder, int picture,
                                                   unsigned long long* device_pointer,
                                                   unsigned int* pitch, CUVIDPROCPARAMS* params);
QUORIX_FAKE_NVIDIA_API CUresult CuvidUnmapVideoFrame(CUvideodecoder decoder,
                                                     unsigned long long device_pointer);
QUORIX_FAKE_NVIDIA_API CUresult CuvidGetDecodeStatus(CUvideodecoder decoder, int picture,
                                                     CUVIDGETDECODESTATUS* status);

// CUDA runtime.
QUORIX_FAKE_NVIDIA_API cudaError_t CudaGetDeviceCount(int* count);
QUORIX_FAKE_NVIDIA_API cudaError_t CudaGetDeviceProperties(cudaDeviceProp* properties, int device);

}  // namespace quorix::fake_nvidia
