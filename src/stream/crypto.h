// Thin wrappers over OpenSSL for the two ciphers of the protocol: AES-256-GCM for the request
// payload and the SRTP key material, and one-shot HMAC-SHA256 for the request signature.
// Pure functions: each call makes and frees its own OpenSSL context, so any thread may call them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorix::stream {

inline constexpr std::size_t kAes256KeySize = 32;
// GCM's default IV length; callers hand over at least this many bytes (the protocol supplies 16,
// of which GCM uses the first 12).
inline constexpr std::size_t kGcmIvSize = 12;
inline constexpr std::size_t kHmacSha256Size = 32;

// Encrypts `plain` into `cipher` (same length; the spans may be the same memory) with AES-256-GCM,
// init + one update + final. The authentication tag is neither read nor returned: the peer never
// sends or checks it. Returns false when a context cannot be made or any EVP step fails, when
// `cipher` is shorter than `plain`, or when key or IV are too short.
bool Aes256GcmEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                      std::span<const std::uint8_t> plain, std::span<std::uint8_t> cipher);

// Decrypts `data` in place with AES-256-GCM: init + one update, no final and no tag check (the
// peer sends no tag). Returns false when a context cannot be made, an EVP step fails, or key or
// IV are too short.
bool Aes256GcmDecryptInPlace(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                             std::span<std::uint8_t> data);

using HmacSha256Digest = std::array<std::uint8_t, kHmacSha256Size>;

// One-shot HMAC-SHA256 of `data` keyed with `key`. Returns false when OpenSSL fails.
bool HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                HmacSha256Digest& mac);

}  // namespace quorix::stream
