/*
 * Reads two replies in order through one reused buffer. The status reply must be accepted before
 * the description reply is read; the text taken from that one is then parsed into the caller's
 * record, and the first step that fails ends the run with its own outcome.
 */
#include "stream/description_exchange.h"

namespace quorix::stream {

DescriptionExchange::DescriptionExchange(DescriptionSecrets secrets)
    : secrets_(secrets), reply_(kReplyBufferSize), text_(kDescriptionBufferSize) {}

DescriptionOutcome DescriptionExchange::Run(const ReceiveExactFunction& receive,
                                            SessionDescription& description) {
  // A reused object must not show the error of an earlier attempt when this one fails before its
  // status check.
  service_error_ = ServiceErrorRecord{};
  const long status = ReadReply(receive, reply_);
  if (status <= 0) return DescriptionOutcome::kStatusUnreadable;
  // Only the received bytes are passed on, since the buffer may hold the tail of a longer earlier
  // reply.
  if (CheckStatusReply(std::span(reply_).first(static_cast<std::size_t>(status)),
                       &service_error_) != StatusCheck::kAccepted) {
    return DescriptionOutcome::kStatusRejected;
  }

  const long n = ReadReply(receive, reply_);
  if (n <= 0) return DescriptionOutcome::kReplyUnreadable;
  std::size_t length = 0;
  if (ExtractDescription(std::span(reply_).first(static_cast<std::size_t>(n)), text_, length) ==
      DescriptionExtract::kNotJson) {
    return DescriptionOutcome::kReplyNotJson;
  }
  // A reply without "sdp" is an empty description: it parses as one without media.
  if (ParseSessionDescription(std::string_view(text_.data(), length), secrets_, description) !=
      DescriptionParse::kOk) {
    return DescriptionOutcome::kDescriptionFailed;
  }
  return DescriptionOutcome::kDescribed;
}

}  // namespace quorix::stream
