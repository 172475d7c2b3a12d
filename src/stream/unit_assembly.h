// The bounded buffer in which one NAL unit or OBU is put together from packet fragments. It knows
// whether a unit is in progress, so a continuation fragment that has no start (its start was
// dropped, or the connection began mid-unit) is refused instead of being glued onto stale bytes,
// and a unit that would outgrow the buffer is abandoned whole rather than cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace quorix::stream {

class UnitAssembly {
 public:
  static constexpr std::size_t kCapacity = 2097152;  // bytes: one unit, 2 MiB

  UnitAssembly();  // allocates the buffer; `ok()` tells whether that worked
  UnitAssembly(const UnitAssembly&) = delete;
  UnitAssembly& operator=(const UnitAssembly&) = delete;

  bool ok() const { return buffer_ != nullptr; }
  bool in_progress() const { return in_progress_; }
  std::size_t fill() const { return fill_; }

  // Drops whatever was in progress and starts a unit with `head` followed by `body`.
  // False (and nothing in progress) when the two do not fit.
  bool Start(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body);
  // Adds `body` to the unit in progress. False when no unit is in progress, or when the unit
  // would outgrow the buffer, in which case the unit is abandoned.
  bool Append(std::span<const std::uint8_t> body);
  // Ends the unit in progress and returns its bytes, valid until the next Start. Empty when
  // nothing was in progress.
  std::span<const std::uint8_t> Finish();
  void Abandon();

 private:
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t fill_ = 0;
  bool in_progress_ = false;
};

}  // namespace quorix::stream
