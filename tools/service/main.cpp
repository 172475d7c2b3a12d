// quorix-service: serves live streams and recordings to quorix players over our protocol.
//   quorix-service [--port N] [--config FILE] [--media-dir DIR] [--listen-any]
//                  [--max-payload BYTES] [--initial-packet-index N]
//                  [--close-after-frames N] [--stall-after-frames N] [--corrupt-frame N]
//                  [--oversize-frame-after N] [--bad-channel-after N] [--fail-auth]
//                  [--error-reply] [--non-json-reply] [--oversize-reply] [--non-json-description]
//                  [--corrupt-every N] [--replies-without-media] [--flip-description PREFIX:OFFSET]
//                  [--fault-requests N] [--withhold-video]
// Without --config it serves the built-in default: account demo-key / demo-secret, live stream
// "demo" and recording "demorecording" (20.5 s) of a clip it makes in memory (no files needed).
// Runs until SIGINT or SIGTERM, then closes every connection and exits 0; exits 2 on bad flags
// or config, 1 when it cannot listen.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <srtp2/srtp.h>

#include "quorix_build_settings.h"
#include "service_config.h"
#include "service_server.h"

namespace {

// Shown for an unknown flag, and also for --config, --media-dir or --flip-description as the last
// argument, since those branches match only when a value follows.
void Usage() {
  std::cerr
      << "usage: quorix-service [--port N] [--config FILE] [--media-dir DIR] [--listen-any]\n"
         "  [--max-payload BYTES] [--initial-packet-index N]\n"
         "  [--close-after-frames N] [--stall-after-frames N] [--corrupt-frame N]\n"
         "  [--oversize-frame-after N] [--bad-channel-after N] [--fail-auth] [--error-reply]\n"
         "  [--non-json-reply] [--oversize-reply] [--non-json-description]\n"
         "  [--corrupt-every N] [--replies-without-media] [--flip-description PREFIX:OFFSET]\n"
         "  [--fault-requests N] (the faults apply to the first N requests only) [--withhold-video]\n";
}

// Accepts a whole decimal number within [min, max]. An empty text, trailing characters ("12x") or
// a value that overflows long long is refused, and *out is then left as it was. errno is cleared
// first because strtoll sets it on overflow but does not reset it on success.
bool ParseInteger(const char* text, long long min, long long max, long long* out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno || end == text || *end || v < min || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

// Reads the flags into locals first and applies them after the configuration file, so their
// position relative to --config does not matter. Only then are signals, libsrtp and the server set
// up, in that order.
int main(int argc, char** argv) {
  using quorix::service::ServiceConfig;
  std::string config_path, media_dir;
  // -1 means the flag was not given; 0 cannot serve for that, as it is a valid port and a valid
  // packet index.
  long long port = -1, max_payload = -1, initial_index = -1;
  bool listen_any = false;
  quorix::service::FaultPlan faults;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures i by reference, so taking the number also moves the loop past it. A missing or
    // refused number ends the process with status 2, so callers need no check.
    auto value = [&](long long min, long long max, long long* out) {
      if (i + 1 >= argc || !ParseInteger(argv[++i], min, max, out)) {
        std::cerr << "quorix-service: " << a << " needs a number from " << min << " to " << max
                  << "\n";
        std::exit(2);
      }
    };
    auto count = [&](std::int64_t* out) {
      long long v = 0;
      value(0, 1LL << 40, &v);
      *out = v;
    };
    if (a == "--port")
      value(0, 65535, &port);
    else if (a == "--config" && i + 1 < argc)
      config_path = argv[++i];
    else if (a == "--media-dir" && i + 1 < argc)
      media_dir = argv[++i];
    else if (a == "--listen-any")
      listen_any = true;
    else if (a == "--max-payload")
      value(3, 8170, &max_payload);
    else if (a == "--initial-packet-index")
      value(0, (1LL << 48) - 1, &initial_index);
    else if (a == "--close-after-frames")
      count(&faults.close_after_frames);
    else if (a == "--stall-after-frames")
      count(&faults.stall_after_frames);
    else if (a == "--corrupt-frame")
      count(&faults.corrupt_frame);
    else if (a == "--oversize-frame-after")
      count(&faults.oversize_frame_after);
    else if (a == "--bad-channel-after")
      count(&faults.bad_channel_after);
    else if (a == "--fail-auth")
      faults.fail_authentication = true;
    else if (a == "--error-reply")
      faults.error_reply = true;
    else if (a == "--non-json-reply")
      faults.non_json_reply = true;
    else if (a == "--oversize-reply")
      faults.oversize_reply = true;
    else if (a == "--non-json-description")
      faults.non_json_description = true;
    else if (a == "--corrupt-every") {
      // Unlike the counts above, this one starts at 1, so 0 is refused.
      long long every = 0;
      value(1, 1LL << 40, &every);
      faults.corrupt_every = every;
    } else if (a == "--replies-without-media")
      faults.replies_without_media = true;
    else if (a == "--withhold-video")
      faults.withhold_video = true;
    else if (a == "--fault-requests")
      count(&faults.fault_requests);
    else if (a == "--flip-description" && i + 1 < argc) {
      // PREFIX:OFFSET, e.g. "m=video:2" turns "m=video" into "m=wideo".
      const std::string spec = argv[++i];
      // Splitting at the last colon lets the prefix contain colons itself: "a=type:live:7" gives
      // the prefix "a=type:live" and the offset 7.
      const std::size_t colon = spec.rfind(':');
      long long offset = 0;
      if (colon == std::string::npos || colon == 0 ||
          !ParseInteger(spec.c_str() + colon + 1, 0, 8191, &offset)) {
        std::cerr << "quorix-service: --flip-description needs PREFIX:OFFSET\n";
        return 2;
      }
      faults.flip_line = spec.substr(0, colon);
      faults.flip_offset = offset;
    } else {
      Usage();
      return 2;
    }
  }

  ServiceConfig config = ServiceConfig::Default();
  if (!config_path.empty()) {
    std::ifstream in(config_path);
    if (!in) {
      std::cerr << "quorix-service: cannot read " << config_path << "\n";
      return 2;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    if (!ServiceConfig::Parse(text, &config, &error)) {
      std::cerr << "quorix-service: " << config_path << ": " << error << "\n";
      return 2;
    }
  }
  // The built-in port replaces a 0 in the configuration before --port is looked at, so an explicit
  // --port 0 still reaches the server as 0.
  if (config.port == 0) config.port = quorix::settings::kServicePort;
  if (port >= 0) config.port = static_cast<int>(port);
  if (!media_dir.empty()) config.media_dir = media_dir;
  if (max_payload > 0) config.max_payload = static_cast<std::size_t>(max_payload);
  if (initial_index >= 0) config.initial_packet_index = static_cast<std::uint64_t>(initial_index);
  config.faults.MergeFrom(faults);

  // Signals are taken by sigwait on this thread only; every other thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // This has to come before the server starts, because a thread takes its mask from the one that
  // creates it. sigwait also needs the signals blocked: otherwise their default action could end
  // the process before server.Stop() runs.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Without this, writing to a socket whose peer has closed could kill the whole process; ignored,
  // the write fails with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);

  // libsrtp must be initialised before any session is created, hence before the server exists.
  if (srtp_init() != srtp_err_status_ok) {
    std::cerr << "quorix-service: libsrtp failed to start\n";
    return 1;
  }
  // The inner block destroys the server before srtp_shutdown() runs, so nothing the server owns
  // outlives the library. The exit code is kept outside it so that a failed start also passes
  // through the shutdown.
  int exit_code = 0;
  {
    quorix::service::ServiceServer server(config);
    std::string error;
    if (!server.Start(!listen_any, &error)) {
      std::cerr << "quorix-service: " << error << "\n";
      exit_code = 1;
    } else {
      std::cerr << "quorix-service: listening on port " << server.port() << "\n";
      int signal_number = 0;
      // The main thread sleeps here until SIGINT or SIGTERM is pending, then stops the server in
      // ordinary code, free of the limits on signal handlers.
      sigwait(&signals, &signal_number);
      std::cerr << "quorix-service: stopping\n";
      server.Stop();
    }
  }
  srtp_shutdown();
  return exit_code;
}
