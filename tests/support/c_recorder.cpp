/*
 * Each C callback builds its entry and hands Append a small change, which is applied to the one
 * shared record under its mutex before waiters are woken. The test thread takes the same mutex to
 * clear, copy or wait on that record. Recording starts with RecordCCallbacks, so events before it
 * are not kept.
 */
#include "c_recorder.h"

#include <condition_variable>
#include <mutex>

namespace quorix::test {

namespace {

struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  CRecord record;
};

// A function-local static is constructed once even when several threads make the first call
// together.
Shared& Recorder() {
  static Shared shared;
  return shared;
}

template <typename Change>
void Append(Change change) {
  Shared& s = Recorder();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    change(s.record);
  }
  // Notified after the lock is released, so a woken waiter does not run straight into a held
  // mutex.
  s.changed.notify_all();
}

void OnStats(int kind, float, std::int64_t received_bytes, float, std::uint8_t has_audio,
             std::uint8_t has_video, const QuorixPlayerAudioStatsBlock* audio,
             const QuorixPlayerVideoStatsBlock* video) {
  CReport r;
  r.kind = kind;
  r.received_bytes = received_bytes;
  r.has_audio = has_audio;
  r.has_video = has_video;
  // Assigning to std::string copies the text, so the report no longer depends on the block once
  // the callback returns.
  r.audio_codec = audio->codec_name;
  r.video_codec = video->codec_name;
  r.channels = audio->channels;
  r.sample_rate = audio->sample_rate;
  r.width = video->width;
  r.height = video->height;
  r.render_width = video->render_width;
  r.render_height = video->render_height;
  r.frame_rate = video->frame_rate;
  Append([&](CRecord& record) { record.reports.push_back(std::move(r)); });
}

void OnState(int state) {
  Append([&](CRecord& record) { record.states.push_back(state); });
}

void OnError(int code) {
  Append([&](CRecord& record) { record.errors.push_back(code); });
}

}  // namespace

void RecordCCallbacks(void* handle) {
  QuorixPlayerSetStatsCallback(handle, &OnStats);
  QuorixPlayerSetStateCallback(handle, &OnState);
  QuorixPlayerSetErrorCallback(handle, &OnError);
}

void ClearCRecord() {
  Shared& s = Recorder();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.record = CRecord();
}

CRecord CRecordSnapshot() {
  Shared& s = Recorder();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.record;
}

bool WaitForCRecord(const std::function<bool(const CRecord&)>& done,
                    std::chrono::milliseconds limit) {
  Shared& s = Recorder();
  std::unique_lock<std::mutex> lock(s.mutex);
  // A record that already satisfies `done` returns without waiting, and a timeout returns its last
  // result. The mutex is not recursive, so `done` must not call CRecordSnapshot or ClearCRecord.
  return s.changed.wait_for(lock, limit, [&] { return done(s.record); });
}

int DecodedReports(const CRecord& record) {
  int n = 0;
  for (const CReport& r : record.reports) n += r.decoded();
  return n;
}

int DrawnReports(const CRecord& record) {
  int n = 0;
  for (const CReport& r : record.reports) n += r.drawn();
  return n;
}

}  // namespace quorix::test
