// The error part of a service reply. The session parses the status reply (the first reply of a
// session) with ParseServiceError and fails the attempt when the text is not JSON or names an
// error; code and message are kept for diagnosis, nothing forwards them.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kServiceErrorMessageMax = 256;  // bytes, without the terminator

struct ServiceErrorRecord {
  std::uint8_t has_error = 0;  // 1 when the reply has an "error" member
  std::int32_t code = 0;       // low 32 bits of "error"."code"
  // "error"."message" when it is at most 256 bytes, else empty. One byte beyond the 256 keeps a
  // message of exactly 256 bytes terminated, so the field is always safe to read as a C text.
  char message[kServiceErrorMessageMax + 1] = {};
};

namespace quorix::core {

// Parses `length` bytes of `text` (need not be terminated) into *record, which the caller has
// zeroed (a default-constructed record is). Returns false when record is null or the text is
// not JSON; true otherwise, whether or not the reply names an error. Runs on the network thread.
bool ParseServiceError(const char* text, std::size_t length, ServiceErrorRecord* record);

}  // namespace quorix::core
