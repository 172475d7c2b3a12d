// The two replies the service sends after the request, each a 4-byte big-endian length and that
// many bytes of JSON: the status reply (accepted or an error) and the description reply, whose
// member "sdp" carries the session description.
//
// Thread: the network thread; every function here is pure apart from the receive it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

struct ServiceErrorRecord;

namespace quorix::stream {

inline constexpr std::size_t kReplyBufferSize = 8192;
// The description text is kept below the reply size so it always has room for its NUL.
inline constexpr std::size_t kDescriptionBufferSize = 8192;

// Reads exactly `count` bytes into `buffer`: `count` on success, 0 when the peer closed first,
// -1 on stop, error or timeout (the transport's ReceiveExact).
using ReceiveExactFunction = std::function<long(std::uint8_t* buffer, std::size_t count)>;

// Reads one reply into `buffer` (at least kReplyBufferSize bytes). Returns its length N, or -1
// when a receive failed or closed, N is 0, or N exceeds kReplyBufferSize (nothing more is read
// then: the connection is no longer in step and the attempt ends).
long ReadReply(const ReceiveExactFunction& receive, std::span<std::uint8_t> buffer);

// The byte rule of the status reply: every byte is 7-bit or 0xFF; 0x80..0xFE rejects it.
bool StatusReplyBytesAcceptable(std::span<const std::uint8_t> reply);

enum class StatusCheck {
  kAccepted,
  kBadBytes,  // a byte of 0x80..0xFE
  kNotJson,
  kError,  // the reply has an "error" member
};

// The byte rule, then the service's error-reply parser. Only kAccepted lets the attempt go on.
// `error`, when given, receives the parsed error part (code and message for kError).
StatusCheck CheckStatusReply(std::span<const std::uint8_t> reply,
                             ServiceErrorRecord* error = nullptr);

enum class DescriptionExtract {
  kFound,    // `description` holds the text of the "sdp" member
  kEmpty,    // JSON, but no usable "sdp" member: an empty description (no media)
  kNotJson,  // the reply does not parse: the attempt fails
};

// Parses the description reply with json-parser and copies the first member named exactly "sdp"
// whose value is a string shorter than kDescriptionBufferSize into `description`, NUL-terminated,
// setting `length`. `description` must hold kDescriptionBufferSize bytes. A text that contains
// a NUL ends there, as it would for any C reader of it.
DescriptionExtract ExtractDescription(std::span<const std::uint8_t> reply,
                                      std::span<char> description, std::size_t& length);

}  // namespace quorix::stream
