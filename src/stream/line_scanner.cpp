/*
 * LineScanner moves one position forward through a borrowed text, each call going on where the
 * last one stopped. A failed call does not restore the position, so trying another line form on
 * the same text takes a new scanner. Integer and the Leading functions share ReadDecimal and so
 * agree on signs and overflow; the Leading functions keep no position.
 */
#include "stream/line_scanner.h"

#include <cstring>
#include <limits>

namespace quorix::stream {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads [sign]digits at `text[pos]`. Returns false when there is no digit; `value` is 0 when the
// number does not fit in 64 bits.
bool ReadDecimal(std::string_view text, std::size_t& pos, std::int64_t& value) {
  std::size_t p = pos;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
    negative = text[p] == '-';
    ++p;
  }
  if (p >= text.size() || !IsDigit(text[p])) return false;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  // The negative side reaches one further: 2^63 against 2^63 - 1.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63
               : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Digits are still consumed after an overflow, so that scanning goes on behind the whole number
  // and not inside it.
  for (; p < text.size() && IsDigit(text[p]); ++p) {
    const auto digit = static_cast<std::uint64_t>(text[p] - '0');
    // Tested before multiplying, so the product cannot wrap. At magnitude 922337203685477580 with
    // the positive limit, a digit 7 still fits, while for 8 the quotient drops to
    // 922337203685477579 and the number overflows.
    if (!overflow && magnitude > (limit - digit) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + digit;
  }
  pos = p;
  if (overflow) {
    value = 0;
  } else if (negative) {
    // 2^63 does not fit in a positive int64, so the minimum is given directly instead of by
    // negation.
    value = magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(magnitude);
  } else {
    value = static_cast<std::int64_t>(magnitude);
  }
  return true;
}

std::int64_t LeadingValue(std::string_view text, bool& found) {
  std::size_t p = 0;
  while (p < text.size() && IsSpace(text[p])) ++p;
  std::int64_t value = 0;
  found = ReadDecimal(text, p, value);
  return found ? value : 0;
}

}  // namespace

void LineScanner::SkipSpace() {
  while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
}

bool LineScanner::Literal(std::string_view literal) {
  for (char c : literal) {
    if (IsSpace(c)) {
      SkipSpace();
      continue;
    }
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
  }
  return true;
}

bool LineScanner::Word(std::string_view& out, std::size_t width) {
  SkipSpace();
  const std::size_t start = pos_;
  while (pos_ < text_.size() && pos_ - start < width && !IsSpace(text_[pos_])) ++pos_;
  out = text_.substr(start, pos_ - start);
  return !out.empty();
}

// The stop character is not consumed; the caller matches it next, for example with Literal. An
// empty run gives false.
bool LineScanner::Until(std::string_view stops, std::string_view& out, std::size_t width) {
  const std::size_t start = pos_;
  while (pos_ < text_.size() && pos_ - start < width &&
         stops.find(text_[pos_]) == std::string_view::npos) {
    ++pos_;
  }
  out = text_.substr(start, pos_ - start);
  return !out.empty();
}

bool LineScanner::Integer(std::int64_t& out) {
  SkipSpace();
  return ReadDecimal(text_, pos_, out);
}

bool LineScanner::Integer32(std::int32_t& out) {
  std::int64_t value = 0;
  if (!Integer(value)) return false;
  // A number out of range still counts as read: 4294967296 gives 0 and true.
  out = value < std::numeric_limits<std::int32_t>::min() ||
                value > std::numeric_limits<std::int32_t>::max()
            ? 0
            : static_cast<std::int32_t>(value);
  return true;
}

std::int32_t LeadingInt32(std::string_view text) {
  bool found = false;
  const std::int64_t value = LeadingValue(text, found);
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return 0;
  }
  return static_cast<std::int32_t>(value);
}

std::uint32_t LeadingUint32(std::string_view text) {
  bool found = false;
  const std::int64_t value = LeadingValue(text, found);
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(value);
}

std::int64_t LeadingInt64(std::string_view text) {
  bool found = false;
  return LeadingValue(text, found);
}

void CopyCut(std::string_view text, std::span<char> dest) {
  if (dest.empty()) return;
  // One byte is kept for the NUL: a `dest` of 4 takes "abc" from "abcdef".
  const std::size_t n = text.size() < dest.size() - 1 ? text.size() : dest.size() - 1;
  std::memcpy(dest.data(), text.data(), n);
  dest[n] = '\0';
}

}  // namespace quorix::stream
