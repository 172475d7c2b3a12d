/*
 * Joins fragments back to back in one block allocated at construction. Start opens a unit, Append
 * extends it, and Finish closes it and returns a view of the block. Append and Finish depend on a
 * Start that succeeded.
 */
#include "stream/unit_assembly.h"

#include <cstring>
#include <new>

namespace quorix::stream {

UnitAssembly::UnitAssembly() : buffer_(new (std::nothrow) std::uint8_t[kCapacity]) {}

bool UnitAssembly::Start(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body) {
  Abandon();
  if (!buffer_ || head.size() > kCapacity || body.size() > kCapacity - head.size()) return false;
  if (!head.empty()) std::memcpy(buffer_.get(), head.data(), head.size());
  if (!body.empty()) std::memcpy(buffer_.get() + head.size(), body.data(), body.size());
  fill_ = head.size() + body.size();
  in_progress_ = true;
  return true;
}

bool UnitAssembly::Append(std::span<const std::uint8_t> body) {
  if (!in_progress_) return false;
  // Written as a subtraction so it cannot overflow, as fill_ stays within kCapacity: at 2097150,
  // two more bytes fit and three abandon the unit.
  if (body.size() > kCapacity - fill_) {
    Abandon();
    return false;
  }
  if (!body.empty()) std::memcpy(buffer_.get() + fill_, body.data(), body.size());
  fill_ += body.size();
  return true;
}

std::span<const std::uint8_t> UnitAssembly::Finish() {
  if (!in_progress_) return {};
  in_progress_ = false;
  const std::size_t size = fill_;
  fill_ = 0;
  return {buffer_.get(), size};
}

void UnitAssembly::Abandon() {
  in_progress_ = false;
  fill_ = 0;
}

}  // namespace quorix::stream
