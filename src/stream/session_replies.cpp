/*
 * Turns the service's length-framed replies into results the session can act on. ReadReply fills
 * the caller's buffer and returns how many of its bytes hold the reply; the other functions need a
 * span of just those bytes, since the rest may be stale. A status reply passes a cheap byte check
 * before the JSON parser sees it, while a description reply is parsed into a temporary tree from
 * which one text is copied out. Nothing is kept between calls.
 */
#include "stream/session_replies.h"

#include <json.h>

#include <cstring>

#include "core/service_error_record.h"

namespace quorix::stream {

long ReadReply(const ReceiveExactFunction& receive, std::span<std::uint8_t> buffer) {
  if (!receive || buffer.size() < kReplyBufferSize) return -1;
  std::uint8_t prefix[4];
  if (receive(prefix, sizeof prefix) <= 0) return -1;
  // Widening before the shift keeps a first byte of 0x80 or more out of the sign bit of int. Bytes
  // 00 00 01 2C give 256 + 44 = 300.
  const std::uint32_t n = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                          (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
  // Must precede the second receive: with the size check above, it keeps n within the buffer.
  if (n == 0 || n > kReplyBufferSize) return -1;
  if (receive(buffer.data(), n) <= 0) return -1;
  return static_cast<long>(n);
}

bool StatusReplyBytesAcceptable(std::span<const std::uint8_t> reply) {
  for (std::uint8_t b : reply) {
    if (b >= 0x80 && b != 0xFF) return false;
  }
  return true;
}

StatusCheck CheckStatusReply(std::span<const std::uint8_t> reply, ServiceErrorRecord* error) {
  // Cleared first, so kBadBytes and kNotJson leave a default record, not an earlier reply's error.
  if (error != nullptr) *error = ServiceErrorRecord{};
  if (!StatusReplyBytesAcceptable(reply)) return StatusCheck::kBadBytes;
  ServiceErrorRecord record;
  if (!core::ParseServiceError(reinterpret_cast<const char*>(reply.data()), reply.size(),
                               &record)) {
    return StatusCheck::kNotJson;
  }
  if (error != nullptr) *error = record;
  return record.has_error != 0 ? StatusCheck::kError : StatusCheck::kAccepted;
}

DescriptionExtract ExtractDescription(std::span<const std::uint8_t> reply,
                                      std::span<char> description, std::size_t& length) {
  length = 0;
  if (!description.empty()) description[0] = '\0';
  if (description.size() < kDescriptionBufferSize) return DescriptionExtract::kEmpty;

  json_settings settings = {};
  json_value* root = json_parse_ex(&settings, reinterpret_cast<const json_char*>(reply.data()),
                                   reply.size(), nullptr);
  if (root == nullptr) return DescriptionExtract::kNotJson;

  DescriptionExtract result = DescriptionExtract::kEmpty;
  if (root->type == json_object) {
    for (unsigned i = 0; i < root->u.object.length; ++i) {
      const json_object_entry& entry = root->u.object.values[i];
      if (entry.name_length != 3 || std::memcmp(entry.name, "sdp", 3) != 0) continue;
      const json_value* value = entry.value;
      if (value == nullptr || value->type != json_string ||
          value->u.string.length >= kDescriptionBufferSize) {
        // An unusable "sdp" member does not end the search; a later one may still be taken.
        continue;
      }
      const void* nul = std::memchr(value->u.string.ptr, 0, value->u.string.length);
      const std::size_t n =
          nul != nullptr
              ? static_cast<std::size_t>(static_cast<const char*>(nul) - value->u.string.ptr)
              : value->u.string.length;
      std::memcpy(description.data(), value->u.string.ptr, n);
      // n is at most 8191 here, so the terminator fits in the 8192 bytes.
      description[n] = '\0';
      length = n;
      result = DescriptionExtract::kFound;
      break;
    }
  }
  // The copied text lives in this tree, so it is freed only after the loop.
  json_value_free(root);
  return result;
}

}  // namespace quorix::stream
