// Test control of the fake AMD media runtime: named switches the tests set before the code under
// test runs, and named counters they read afterwards. The two functions are exported by the fake
// beside AMFInit and AMFQueryVersion; a test resolves them through its own handle on the library
// (the same module the product loads, so the settings hold while the test keeps its handle).
//
// Switches (0 unless set; "reset" restores every default):
//   fail_query_version, fail_init, fail_create_context, fail_init_dx  1 = that call fails
//   av1_accel, h264_accel   acceleration the component's caps report (0 hardware, 2 software);
//                           -100 = CreateComponent fails for that id. Defaults: av1 -100, h264 0
//   no_timestamp_mode, no_extra_data   1 = the H.264 component lacks that property
//   pad_width, pad_height   pixels by which every decoded plane exceeds the picture (padding
//                           filled with 0xEE, which no test picture may contain in its copy);
//                           negative: the planes claim less than the picture they hold
//   drop_output             1 = QueryOutput gives nothing
// Counters:
//   query_version_calls, init_calls, init_dx11_calls, init_dx9_calls, objects_alive (every
//   reference-counted object the runtime handed out and not yet freed), contexts_alive,
//   extra_data_ok (1 when ExtraData held a well-formed configuration record whose parameter sets
//   the fake's decoder took), timestamp_mode (last value set, -1 none), component_width,
//   component_height (from the component's last Init), component_inits (calls of the
//   component's Init that passed its checks: one per opening of the decoder), writers_disabled
//   (count of EnableWriter false for "Console" and "DebugOutput"), pictures_out
#pragma once

extern "C" {
using FakeAmfSet_Fn = void (*)(const char* name, long long value);
using FakeAmfGet_Fn = long long (*)(const char* name);
}

inline constexpr long long kFakeAmfNoComponent = -100;
