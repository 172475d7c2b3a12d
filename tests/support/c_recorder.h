// What a player made through the flat C interface reported: every statistics report, state and
// error its callbacks heard, for the C session tests on Linux and under Wine.
//
// The C callbacks carry no user value, so there is one record per program: a test clears it
// before it plays and reads it once the player is destroyed (no callback follows the destructor)
// or while it waits. Threads: the callbacks run on the library's threads and append under the
// record's mutex; the test thread reads copies (CRecordSnapshot) or waits (WaitForCRecord).
#pragma once

#include <quorix/player/player.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorix::test {

// One statistics report as the C blocks held it during the call.
struct CReport {
  int kind = -1;  // 0 established, 1 reset, 2 periodic
  std::int64_t received_bytes = 0;
  std::uint8_t has_audio = 0, has_video = 0;
  std::string audio_codec, video_codec;
  int channels = 0, sample_rate = 0;
  int width = 0, height = 0, render_width = 0, render_height = 0, frame_rate = 0;

  bool decoded() const { return kind == 2 && width > 0; }
  bool drawn() const { return kind == 2 && (render_width > 0 || render_height > 0); }
};

struct CRecord {
  std::vector<CReport> reports;
  std::vector<int> states;  // 0 stopped, 1 playing, 2 buffering
  std::vector<int> errors;  // the error callback's codes
};

// Sets the state, error and statistics callbacks of the C player `handle` to the record's.
void RecordCCallbacks(void* handle);
// Empties the record (between players).
void ClearCRecord();
CRecord CRecordSnapshot();
// Waits until `done` holds over the record (called under its mutex), at most `limit`.
bool WaitForCRecord(const std::function<bool(const CRecord&)>& done,
                    std::chrono::milliseconds limit);

// Periodic reports of a record with a decoded picture size, and those with a drawn area.
int DecodedReports(const CRecord& record);
int DrawnReports(const CRecord& record);

}  // namespace quorix::test
