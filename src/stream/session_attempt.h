// One session attempt of the network thread, in its fixed order: the payload cipher key, the
// connection, the playback window, the payload from one snapshot of the player's request texts
// (taken through the take_request_texts hook), the signed request, the status reply, the
// description reply, the parse and its application to the stream and the pipelines, and Publish
// media.
//
// Ownership: one SessionAttempt belongs to the PullStream and keeps the attempt's buffers (the
// 8192-byte payload, the request, the reply exchange with its 8192-byte buffers, the parsed
// description) for the stream's whole life, so an attempt allocates nothing. Network thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "stream/description_exchange.h"
#include "stream/request_payload.h"
#include "stream/session_description.h"
#include "stream/session_request.h"

namespace quorix::stream {

class PullStream;

enum class AttemptResult : int {
  kGivenUp = -1,   // nothing could be asked (no hooks, no connection, no cipher, end of recording)
  kFailed = 0,     // asked, but the exchange or the description failed
  kDescribed = 1,  // described and published: reception may start
};

// Why an attempt (or the session after it) failed, as the application hears it: the service's
// code and message from an error reply, or one of the library's own codes
// (QuorixPlayerErrorCode) with a text of ours. Code 0: nothing to report.
struct SessionFailure {
  int code = 0;
  std::array<char, 257> message{};

  void Set(int failure_code, const char* text);
  bool operator==(const SessionFailure& other) const;
};

class SessionAttempt {
 public:
  SessionAttempt(RequestSecrets request_secrets = {}, DescriptionSecrets description_secrets = {});
  SessionAttempt(const SessionAttempt&) = delete;
  SessionAttempt& operator=(const SessionAttempt&) = delete;

  // Runs one attempt on `stream`'s connection. The caller closes the connection afterwards when
  // the result is not kDescribed (and after reception when it is).
  AttemptResult Run(PullStream& stream);

  // Why the last attempt that was not kDescribed ended; code 0 for one that has nothing to tell
  // (no hooks, the end of a recording, a stop).
  const SessionFailure& failure() const { return failure_; }

 private:
  AttemptResult Fail(AttemptResult result, int code, const char* message);

  SessionFailure failure_;
  std::array<char, kPayloadBufferSize> payload_{};  // the payload text of the last request
  SessionRequest request_;
  DescriptionExchange exchange_;
  std::unique_ptr<SessionDescription> description_;
};

}  // namespace quorix::stream
