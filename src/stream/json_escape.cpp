/*
 * Passes the text byte by byte through one bounded writer, which refuses as soon as only the NUL's
 * place is left. The first refusal ends the copy with -1.
 */
#include "stream/json_escape.h"

namespace quorix::stream {

long JsonEscape(std::string_view text, std::span<char> dest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t out = 0;
  auto put = [&](char c) {
    if (out + 1 >= dest.size()) return false;  // keep one byte for the NUL
    dest[out++] = c;
    return true;
  };
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and be taken for control
    // characters.
    const auto c = static_cast<unsigned char>(ch);
    bool ok = true;
    if (c == '"' || c == '\\') {
      ok = put('\\') && put(ch);
    } else if (c < 0x20) {
      char short_form = 0;
      switch (c) {
        case '\b':
          short_form = 'b';
          break;
        case '\f':
          short_form = 'f';
          break;
        case '\n':
          short_form = 'n';
          break;
        case '\r':
          short_form = 'r';
          break;
        case '\t':
          short_form = 't';
          break;
        default:
          break;
      }
      ok = short_form != 0 ? put('\\') && put(short_form)
                           : put('\\') && put('u') && put('0') && put('0') && put(kHex[c >> 4]) &&
                                 put(kHex[c & 0x0F]);
    } else {
      ok = put(ch);
    }
    if (!ok) {
      // A cut text could end inside an escape, so none of it is left.
      if (!dest.empty()) dest[0] = '\0';
      return -1;
    }
  }
  if (dest.empty()) return -1;
  dest[out] = '\0';
  return static_cast<long>(out);
}

}  // namespace quorix::stream
