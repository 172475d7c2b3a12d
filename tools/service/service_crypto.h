// The encodings and ciphers the service needs to read requests and write descriptions: Base58
// with a given alphabet, Base64, the MD5 hex key chain, AES-256-GCM without tag, HMAC-SHA256.
// Same contracts as the library's helpers of the same names, so the service can switch to those
// without touching its callers. Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorix::service {

long Base58Encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, std::span<char> dest);
long Base58Decode(std::string_view alphabet, std::string_view text, std::span<std::uint8_t> dest);
long Base64Encode(std::span<const std::uint8_t> bytes, std::span<char> dest);

using Md5HexKey = std::array<char, 33>;
bool Md5HexChain(std::string_view passphrase, Md5HexKey& key);

bool Aes256GcmEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                      std::span<const std::uint8_t> plain, std::span<std::uint8_t> cipher);
bool Aes256GcmDecryptInPlace(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                             std::span<std::uint8_t> data);

using HmacSha256Digest = std::array<std::uint8_t, 32>;
bool HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                HmacSha256Digest& mac);

}  // namespace quorix::service
