// The network thread's steps that tests and the description fuzzer run by hand on a PullStream,
// without a service or a session attempt: the attempt reset, the statistics record's fills, the
// established flag, the recording's lead and the damaged-packet counts. PullStream keeps them
// private and names this class its friend; nothing in the library uses it.
//
// Threads: as the steps themselves (the network thread's, which a test takes over while that
// thread idles: no running flag, or no hooks for its attempts).
#pragma once

#include <cstdint>
#include <utility>

#include "core/stats_record.h"
#include "stream/pull_stream.h"
#include "video/present/playback_lead.h"

namespace quorix::stream {

class PullStreamSteps {
 public:
  static void ResetAttempt(PullStream& stream) { stream.ResetAttempt(); }
  static void SetEstablished(PullStream& stream, bool established) {
    stream.set_established(established);
  }
  // Fills the statistics record with `fill` and, when `report`, hands it to on_stats as `kind`.
  template <typename Fill>
  static void UpdateStats(PullStream& stream, StatsReportKind kind, bool report, Fill&& fill) {
    stream.UpdateStats(kind, report, std::forward<Fill>(fill));
  }
  static video::LeadState MeasureRecordingLead(PullStream& stream) {
    return stream.MeasureRecordingLead();
  }
  static std::int64_t DamagedPackets(const PullStream& stream, bool video) {
    return stream.damaged_packets(video);
  }
};

}  // namespace quorix::stream
