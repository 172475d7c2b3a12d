// One client connection, on its own thread: read the framed request, verify it, answer the
// status and description replies, then stream the clip as framed SRTP packets: live in real
// time until the client leaves, or one recording window as fast as the client takes it, then
// close. Faults of the stream's plan are injected on the way.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "clip.h"
#include "description_builder.h"
#include "request_verifier.h"
#include "service_config.h"

namespace quorix::service {

// Shared by all connections; read-only after the server starts except where noted.
struct ServiceContext {
  const ServiceConfig* config = nullptr;
  RequestSecrets request_secrets = RequestSecrets::BuildTime();
  DescriptionSecrets description_secrets = DescriptionSecrets::BuildTime();
  // Returns the clip of an entry (loaded once, cached); null with *error when it cannot load.
  // Called from connection threads; must be thread-safe.
  std::function<std::shared_ptr<const Clip>(const MediaEntry&, std::string* error)> clip_for;
  std::int64_t live_epoch_ms = 0;          // steady-clock ms at which every live channel began
  std::uint32_t video_timestamp_base = 0;  // live RTP timestamp offsets, fixed per service run
  std::uint32_t audio_timestamp_base = 0;
  std::atomic<bool>* stop = nullptr;  // set on shutdown; every wait ends when it is set
  std::atomic<std::int64_t>* requests =
      nullptr;                                  // requests read so far (FaultPlan::fault_requests)
  std::function<void(const std::string&)> log;  // thread-safe; may be empty
};

// What happened on a connection, for logs and tests.
struct ConnectionReport {
  bool request_ok = false;
  int error_code = 0;
  std::int64_t frames_sent = 0;
  std::int64_t bytes_sent = 0;  // media frames, headers included
  std::string end_reason;
};

// Runs the whole connection on the calling thread and closes `fd` before returning.
ConnectionReport ServeConnection(int fd, const ServiceContext& context);

// Milliseconds of a monotonic clock (for the live epoch and pacing).
std::int64_t SteadyMilliseconds();

}  // namespace quorix::service
