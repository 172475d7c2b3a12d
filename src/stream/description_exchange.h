// The reply half of a session attempt: read the status reply and check it, read the description
// reply, take its "sdp" text and parse it. The step after it (making SRTP sessions and handing
// data to the pipelines) works from the filled SessionDescription.
//
// Thread: owned by the session object and used by its network thread only. The two 8192-byte
// buffers are allocated once, at construction.
#pragma once

#include <cstdint>
#include <vector>

#include "core/service_error_record.h"
#include "stream/session_description.h"
#include "stream/session_replies.h"

namespace quorix::stream {

enum class DescriptionOutcome {
  kDescribed,          // `description` is filled
  kStatusUnreadable,   // status reply: receive failed, length 0 or over 8192
  kStatusRejected,     // status reply: bad bytes, not JSON, or an error member
  kReplyUnreadable,    // description reply: receive failed, length 0 or over 8192
  kReplyNotJson,       // description reply does not parse
  kDescriptionFailed,  // key material could not be decrypted, or the text is too long
};

class DescriptionExchange {
 public:
  explicit DescriptionExchange(DescriptionSecrets secrets = {});

  // Every outcome but kDescribed fails the attempt (the caller closes and retries later).
  DescriptionOutcome Run(const ReceiveExactFunction& receive, SessionDescription& description);

  // The error part of the last status reply (has_error, the service's code and message).
  const ServiceErrorRecord& service_error() const { return service_error_; }

 private:
  DescriptionSecrets secrets_;
  ServiceErrorRecord service_error_;
  std::vector<std::uint8_t> reply_;
  std::vector<char> text_;
};

}  // namespace quorix::stream
