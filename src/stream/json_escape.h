// Escaping of texts placed between quotes in the JSON we send. Keys, ids, identity texts and the
// secret key come from the application or the machine; without escaping, a quote in any of them
// would end the string early and let the rest rewrite the request. Pure function, any thread.
#pragma once

#include <span>
#include <string_view>

namespace quorix::stream {

// Writes `text` with '"' and '\' backslash-escaped and control characters (below 0x20) as
// \b \f \n \r \t or \u00XX, followed by a NUL. Bytes of 0x20 and above other than those two pass
// unchanged, so ordinary values come out exactly as they went in.
// Returns the escaped length, or -1 when it and its NUL do not fit in `dest` (dest then holds an
// empty text when it has room for one byte).
long JsonEscape(std::string_view text, std::span<char> dest);

// Worst-case escaped size of `length` input bytes, including the NUL.
constexpr std::size_t JsonEscapedCapacity(std::size_t length) { return 6 * length + 1; }

}  // namespace quorix::stream
