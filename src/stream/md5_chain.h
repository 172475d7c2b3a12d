// The MD5 hex chain that turns a built-in passphrase into a 32-byte AES-256 key: eight rounds of
// "MD5 of the text, written as 32 lowercase hex digits". The request cipher key and the
// description key both come from it. Pure function: no state, any thread.
#pragma once

#include <array>
#include <string_view>

namespace quorix::stream {

inline constexpr int kMd5ChainRounds = 8;

// 32 lowercase hex characters plus a terminating NUL. The first 32 bytes are the key.
using Md5HexKey = std::array<char, 33>;

// Runs the chain over `passphrase` (taken up to its first NUL, if it has one). Returns false only
// when OpenSSL's digest fails, and `key` is then all zero.
bool Md5HexChain(std::string_view passphrase, Md5HexKey& key);

}  // namespace quorix::stream
