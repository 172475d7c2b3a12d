// A bounded reader for the scanf-style line forms of the session description. It reads the
// same things the familiar conversions would ("%s", "%[^...]", "%d", "%lld", literal text, a
// blank that skips any run of white space) but every text conversion has a width and writes
// into a caller buffer of known size, and numbers out of range read as 0 instead of being
// undefined. Pure value type over a borrowed text; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorix::stream {

// Width of every text conversion in the description's line forms.
inline constexpr std::size_t kScanTextWidth = 255;

class LineScanner {
 public:
  explicit LineScanner(std::string_view text) : text_(text) {}

  // Matches `literal` exactly; a blank in it skips any amount of white space, including none.
  bool Literal(std::string_view literal);
  // "%s": skips white space, then takes up to `width` non-white characters (at least one).
  bool Word(std::string_view& out, std::size_t width = kScanTextWidth);
  // "%[^stops]": takes up to `width` characters not in `stops` (at least one); no skipping.
  bool Until(std::string_view stops, std::string_view& out, std::size_t width = kScanTextWidth);
  // "%lld": skips white space, reads an optionally signed decimal number. Out of range gives 0.
  bool Integer(std::int64_t& out);
  // "%d": as Integer, and out of 32-bit range gives 0.
  bool Integer32(std::int32_t& out);

  std::string_view rest() const { return text_.substr(pos_); }

 private:
  void SkipSpace();

  std::string_view text_;
  std::size_t pos_ = 0;
};

// atoi-like reading of a whole text: leading white space, optional sign, decimal digits; no
// digits or a value out of 32-bit range gives 0.
std::int32_t LeadingInt32(std::string_view text);
// The same for an unsigned 32-bit value ("-" or out of range gives 0).
std::uint32_t LeadingUint32(std::string_view text);
// The same for a signed 64-bit value.
std::int64_t LeadingInt64(std::string_view text);

// Copies `text` into `dest` as a NUL-terminated text cut to dest.size() - 1 bytes.
void CopyCut(std::string_view text, std::span<char> dest);

}  // namespace quorix::stream
