// Writes one framed session request, built with the build-time settings, to a file so that an
// independent checker (tests/tools/verify_request.py) can decode, verify and decrypt it.
// Usage: write_request OUT MODE KEY SECRET ID TIMESTAMP_MS [DURATION_MS EXPONENT START_S]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stream/playback_window.h"
#include "stream/request_payload.h"
#include "stream/session_request.h"

using namespace quorix::stream;

// Fills the payload fields from the command line, formats them into a buffer, has the request
// derive its cipher key and build the wire bytes with KEY, and only then opens OUT. Failures
// return codes 2 to 8 by stage, and codes 2 to 6 leave OUT untouched.
int main(int argc, char** argv) {
  // The program name counts, so 7 means six arguments and 10 adds the three window values, which
  // come together or not at all.
  if (argc != 7 && argc != 10) {
    std::fprintf(stderr, "usage: %s OUT MODE KEY SECRET ID TIMESTAMP_MS [DURATION EXP START]\n",
                 argv[0]);
    return 2;
  }
  PayloadFields fields;
  fields.operating_system_name = "Windows 10 Pro";
  fields.operating_system_version = "10.0.19045";
  fields.device_id = "4c4c4544-0042-3510-8052-b4c04f4e3232";
  fields.mode = static_cast<SessionMode>(std::atoi(argv[2]));
  fields.secret_key = argv[4];
  fields.stream_id = argv[5];
  fields.playback_id = argv[5];
  fields.timestamp_ms = std::strtoll(argv[6], nullptr, 10);
  if (argc == 10) {
    PlaybackWindow window;
    window.duration_ms = std::strtoll(argv[7], nullptr, 10);
    window.exponent = std::atoi(argv[8]);
    window.start_s = std::strtoll(argv[9], nullptr, 10);
    // The call works on window in place, so the operators and values copied below are its results.
    if (SelectPlaybackWindow(window) == WindowSelection::kEndOfRecording) return 3;
    fields.start_operator = window.start_operator;
    fields.start_value_ms = window.start_value_ms;
    fields.end_operator = window.end_operator;
    fields.end_value_ms = window.end_value_ms;
  }
  std::vector<char> payload(kPayloadBufferSize);
  const std::size_t length = FormatPayload(fields, payload);
  if (length == 0) return 4;

  SessionRequest request;
  if (!request.DeriveCipherKey()) return 5;
  // Passes only the formatted length, not the whole buffer.
  if (request.Build(std::string_view(payload.data(), length), argv[3]) != RequestStatus::kReady) {
    return 6;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) return 7;
  const auto wire = request.wire();
  const bool ok = std::fwrite(wire.data(), 1, wire.size(), out) == wire.size();
  // fclose runs first, so the file is closed even after a short write, and an error flushing
  // buffered bytes also gives 8.
  return std::fclose(out) == 0 && ok ? 0 : 8;
}
