#include "stream/session_attempt.h"

#include <cstdio>
#include <string_view>

#include "core/sdk_state.h"
#include "stream/description_apply.h"
#include "stream/pull_stream.h"
#include "stream/session_replies.h"

namespace quorix::stream {

SessionAttempt::SessionAttempt(RequestSecrets request_secrets,
                               DescriptionSecrets description_secrets)
    : request_(request_secrets),
      exchange_(description_secrets),
      description_(std::make_unique<SessionDescription>()) {}

AttemptResult SessionAttempt::Run(PullStream& stream) {
  const StreamHooks& hooks = stream.hooks();
  if (hooks.build_payload == nullptr || hooks.get_key == nullptr) return AttemptResult::kGivenUp;

  if (!request_.DeriveCipherKey()) return AttemptResult::kGivenUp;
  // A recording: at its end nothing is asked for (no connection); otherwise the next window is
  // asked for only once the lead has room.
  if (stream.mode() == kSessionModePlayback) {
    // A seek while the end plays out may move the window, possibly to the end again.
    while (stream.RecordingAtEnd()) {
      if (stream.FinishRecording() || !stream.ShouldRun() || stream.restart_pending()) {
        return AttemptResult::kGivenUp;
      }
    }
    if (!stream.WaitForLeadRoom()) return AttemptResult::kGivenUp;
  }
  if (stream.Connect() != 1) return AttemptResult::kGivenUp;
  // A Pause or teardown that came before the connect began is not seen by the connect itself;
  // asking anyway would only wait for replies nobody will read.
  if (!stream.ShouldRun()) return AttemptResult::kGivenUp;

  if (stream.mode() == kSessionModePlayback) {
    const WindowSelection selection = stream.SelectWindow();
    if (selection != WindowSelection::kFirstWindow && stream.audio_render() != nullptr) {
      stream.audio_render()->clear_window_complete();
    }
    if (selection == WindowSelection::kEndOfRecording) {
      stream.set_running(false);
      return AttemptResult::kGivenUp;
    }
    if (selection == WindowSelection::kNextWindow) {
      WriteSeekLine(stdout, stream.WindowSnapshot());
    }
  }

  char* payload = nullptr;
  int payload_length = 0;
  hooks.build_payload(hooks.user, &payload, &payload_length);
  if (payload == nullptr || payload_length <= 0) return AttemptResult::kFailed;

  const char* key = hooks.get_key(hooks.user);
  const std::string_view key_text = key != nullptr ? std::string_view(key) : std::string_view();
  const RequestStatus status =
      request_.Build(std::string_view(payload, static_cast<std::size_t>(payload_length)),
                     key_text);
  if (status == RequestStatus::kCipherFailed || status == RequestStatus::kBadSettings) {
    return AttemptResult::kGivenUp;
  }
  if (status != RequestStatus::kReady) return AttemptResult::kFailed;

  const auto wire = request_.wire();
  if (!stream.SendAll(wire.data(), static_cast<int>(wire.size()))) return AttemptResult::kFailed;

  // Status reply, description reply, parse: any failure fails the attempt.
  const ReceiveExactFunction receive = [&stream](std::uint8_t* buffer, std::size_t count) {
    return static_cast<long>(stream.ReceiveExact(buffer, static_cast<int>(count)));
  };
  if (exchange_.Run(receive, *description_) != DescriptionOutcome::kDescribed) {
    return AttemptResult::kFailed;
  }

  ApplyDescription(*description_, core::sdk_initialized.load(std::memory_order_acquire), stream);
  PublishMedia(stream);
  return AttemptResult::kDescribed;
}

}  // namespace quorix::stream
