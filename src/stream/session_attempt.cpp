#include "stream/session_attempt.h"

#include <quorix/player/player.hpp>

#include <cstring>
#include <string_view>

#include "core/request_texts.h"
#include "core/sdk_state.h"
#include "platform/clock.h"
#include "stream/description_check.h"
#include "stream/pull_stream.h"
#include "stream/request_payload.h"
#include "stream/session_replies.h"

namespace quorix::stream {

SessionAttempt::SessionAttempt(RequestSecrets request_secrets,
                               DescriptionSecrets description_secrets)
    : request_(request_secrets),
      exchange_(description_secrets),
      description_(std::make_unique<SessionDescription>()) {}

namespace {

using namespace quorix::player;

const char* OutcomeText(DescriptionOutcome outcome) {
  switch (outcome) {
    case DescriptionOutcome::kStatusUnreadable:
      return "the status reply could not be read";
    case DescriptionOutcome::kStatusRejected:
      return "the status reply was not usable";
    case DescriptionOutcome::kReplyUnreadable:
      return "the description reply could not be read";
    case DescriptionOutcome::kReplyNotJson:
      return "the description reply was not JSON";
    case DescriptionOutcome::kDescriptionFailed:
      return "the description could not be read";
    case DescriptionOutcome::kDescribed:
      break;
  }
  return "";
}

}  // namespace

void SessionFailure::Set(int failure_code, const char* text) {
  code = failure_code;
  message.fill('\0');
  if (text != nullptr) std::strncpy(message.data(), text, message.size() - 1);
}

bool SessionFailure::operator==(const SessionFailure& other) const {
  return code == other.code && std::strcmp(message.data(), other.message.data()) == 0;
}

AttemptResult SessionAttempt::Fail(AttemptResult result, int code, const char* message) {
  failure_.Set(code, message);
  return result;
}

AttemptResult SessionAttempt::Run(PullStream& stream) {
  failure_.Set(0, "");
  if (!stream.has_request_texts()) return AttemptResult::kGivenUp;

  if (!request_.DeriveCipherKey()) {
    return Fail(AttemptResult::kGivenUp, QuorixPlayerErrorRequestFailed,
                "the request key could not be derived");
  }
  // A recording: at its end nothing is asked for (no connection); otherwise the next window is
  // asked for only once the lead has room.
  if (stream.mode() == kSessionModePlayback && !stream.WaitToAskForRecording()) {
    return AttemptResult::kGivenUp;
  }
  if (stream.Connect() != 1) {
    // A stop cuts the connect short: nothing to tell then.
    if (!stream.ShouldRun()) return AttemptResult::kGivenUp;
    return Fail(AttemptResult::kGivenUp, QuorixPlayerErrorConnectFailed,
                "the service could not be reached");
  }
  // A Pause or teardown that came before the connect began is not seen by the connect itself;
  // asking anyway would only wait for replies nobody will read.
  if (!stream.ShouldRun()) return AttemptResult::kGivenUp;

  if (stream.mode() == kSessionModePlayback && !stream.SelectRecordingWindow()) {
    return AttemptResult::kGivenUp;
  }

  // The key that signs the request and the secret and ids its payload carries come from one
  // snapshot of the player. Without a sound pipeline the player has nothing to ask for.
  RequestTexts texts;
  std::size_t payload_length = 0;
  if (stream.audio_render() != nullptr && stream.TakeRequestTexts(&texts)) {
    const PayloadFields fields = RequestPayloadFields(texts, stream.recording_window().Snapshot(),
                                                      platform::WallClockMilliseconds());
    payload_length = FormatPayload(fields, std::span<char>(payload_));
  }
  if (payload_length == 0) {
    return Fail(AttemptResult::kFailed, QuorixPlayerErrorRequestFailed,
                "the request payload could not be made");
  }

  const std::string_view key_text(texts.key);  // terminated by SnapshotRequestTexts
  const RequestStatus status =
      request_.Build(std::string_view(payload_.data(), payload_length), key_text);
  if (status == RequestStatus::kCipherFailed || status == RequestStatus::kBadSettings) {
    return Fail(AttemptResult::kGivenUp, QuorixPlayerErrorRequestFailed,
                "the request could not be made");
  }
  if (status != RequestStatus::kReady) {
    return Fail(AttemptResult::kFailed, QuorixPlayerErrorRequestFailed,
                "the request could not be made");
  }

  const auto wire = request_.wire();
  if (!stream.SendAll(wire.data(), static_cast<int>(wire.size()))) {
    if (!stream.ShouldRun()) return AttemptResult::kFailed;
    return Fail(AttemptResult::kFailed, QuorixPlayerErrorRequestFailed,
                "the request could not be sent");
  }

  // Status reply, description reply, parse: any failure fails the attempt.
  const ReceiveExactFunction receive = [&stream](std::uint8_t* buffer, std::size_t count) {
    return static_cast<long>(stream.ReceiveExact(buffer, static_cast<int>(count)));
  };
  const DescriptionOutcome outcome = exchange_.Run(receive, *description_);
  if (outcome != DescriptionOutcome::kDescribed) {
    if (!stream.ShouldRun()) return AttemptResult::kFailed;
    const ServiceErrorRecord& error = exchange_.service_error();
    if (outcome == DescriptionOutcome::kStatusRejected && error.has_error != 0) {
      // The service named the failure: its code and message go to the application as they came.
      return Fail(AttemptResult::kFailed, error.code != 0 ? error.code : QuorixPlayerErrorBadReply,
                  error.message[0] != '\0' ? error.message : "the service refused the request");
    }
    return Fail(AttemptResult::kFailed, QuorixPlayerErrorBadReply, OutcomeText(outcome));
  }

  // Nothing of a description is applied before its values are known to be in range.
  switch (CheckDescription(*description_)) {
    case DescriptionCheck::kUsable:
      break;
    case DescriptionCheck::kNoUsableStream:
      return Fail(AttemptResult::kFailed, QuorixPlayerErrorBadDescription,
                  "the description announces no stream this player can receive");
    case DescriptionCheck::kOutOfRange:
      return Fail(AttemptResult::kFailed, QuorixPlayerErrorBadDescription,
                  "the description holds a value out of range");
  }
  if (!stream.ApplyDescription(*description_,
                               core::sdk_initialized.load(std::memory_order_acquire))) {
    return Fail(AttemptResult::kFailed, QuorixPlayerErrorBadDescription,
                "a stream of the description could not be set up");
  }
  stream.PublishMedia();
  return AttemptResult::kDescribed;
}

}  // namespace quorix::stream
