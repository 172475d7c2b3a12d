// Test control of the fake Intel runtimes (the fake oneVPL dispatcher "libvpl" and the fake Media
// SDK runtime "libmfxhw64"). A test opens the same library the back-end opens, resolves these two
// functions by name and scripts the machine before the back-end or the enumeration runs; while the
// test holds its handle the library, and so its state, stays loaded between the product's opens.
// Single-threaded: the fake is driven from the test's thread only.
#pragma once

#include <cstdint>

extern "C" {

// One implementation (one GPU) of the fake. oneVPL: implementation index i; Media SDK: the i-th
// hardware implementation (MFX_IMPL_HARDWARE, _HARDWARE2, ...).
struct FakeMfxImplementation {
  std::uint64_t luid;  // reported little-endian in the extended device id
  std::int32_t luid_valid;
  std::int32_t decodes_h264;  // the codec is known at all
  std::int32_t decodes_av1;
  std::uint32_t max_width;  // largest picture the decoder initialises for, pixels (0: 8192)
  std::uint32_t max_height;
  std::int32_t enum_status;  // non-zero: MFXEnumImplementations answers this for the index
  std::int32_t create_session_fails;
  std::int32_t query_version_fails;
};

struct FakeMfxScript {
  std::int32_t implementation_count;  // at most 8
  FakeMfxImplementation implementations[8];
  std::int32_t loader_fails;     // MFXLoad returns null
  std::int32_t never_not_found;  // past the last implementation answer "unknown error"
  // Decoding switches (every session).
  std::int32_t hold_pictures;           // a picture comes out only on the drain call
  std::int32_t decode_error_status;     // non-zero: DecodeFrameAsync returns it ...
  std::int32_t decode_error_from_call;  // ... from this call on (1-based)
  std::int32_t sync_fails;              // SyncOperation fails
  std::uint32_t header_fourcc;          // 0: NV12; else the FourCC DecodeHeader reports
  std::uint16_t crop_x, crop_y;         // the picture sits at this offset inside the surface
  std::uint16_t io_surf_width;          // non-zero: QueryIOSurf asks for this size instead
  std::uint16_t io_surf_height;
  std::uint16_t suggested_surfaces;     // 0: 4
  std::uint16_t av1_width, av1_height;  // size an AV1 sequence header announces (0: 64 x 48)
};

struct FakeMfxLog {
  std::int32_t open_loaders;
  std::int32_t open_sessions;
  std::int32_t outstanding_descriptions;
  std::int32_t open_decoders;
  std::int32_t init_calls;  // MFXInit
  std::int32_t last_init_impl;
  std::int32_t init_impls[8];  // the implementations of the first eight MFXInit calls
  std::uint16_t last_init_major, last_init_minor;
  std::int32_t create_session_calls;
  std::int32_t decode_header_calls;
  std::int32_t decode_calls;  // DecodeFrameAsync with a bitstream
  std::int32_t drain_calls;   // DecodeFrameAsync with a null bitstream
  std::int32_t set_handle_calls;
  std::uint32_t max_data_length;    // largest DataLength handed in, bytes
  std::int32_t bitstream_overruns;  // DataOffset + DataLength beyond MaxLength
  std::int32_t surface_overruns;    // a surface too small for the picture written into it
  std::uint32_t last_codec_id;      // of the last DecodeHeader
  std::uint16_t last_async_depth, last_io_pattern;  // of the last MFXVideoDECODE_Init
  std::int32_t query_calls;                         // MFXVideoDECODE_Query
  std::int32_t incompatible_reports;  // DecodeFrameAsync answers of "parameters changed"
  std::uint64_t last_out_y;           // address of the luma plane of the last picture handed out
  std::uint32_t last_out_pitch;       // its surface's pitch, bytes
  std::uint16_t last_out_width;       // its surface's Info.Width and Info.Height, pixels
  std::uint16_t last_out_height;
};

using FakeMfxResetFn = void (*)(const FakeMfxScript* script);
using FakeMfxReadLogFn = void (*)(FakeMfxLog* log);
}
