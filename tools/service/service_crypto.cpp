/*
 * Converts bytes to and from text and wraps OpenSSL's digest, cipher and MAC calls behind spans.
 * The encoders write into the caller's buffer, end the text with a NUL and return its length
 * without it, or -1. The crypto calls return false when OpenSSL refuses or a size is wrong.
 * Nothing is kept between calls, so threads may call these functions at once on separate buffers.
 */
#include "service_crypto.h"

#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>

namespace quorix::service {

// Repeated long division by 58 of one big-endian number. Each pass over the work bytes yields one
// digit, the least significant first. With bytes 00 01 00, the leading zero becomes alphabet[0]
// and 256 = 4 * 58 + 24 gives digits 24 then 4, so the text is alphabet[0], alphabet[4],
// alphabet[24].
long Base58Encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, std::span<char> dest) {
  if (alphabet.size() != 58) return -1;
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
  std::vector<std::uint8_t> work(bytes.begin() + zeros, bytes.end());
  std::vector<char> digits;  // least significant first
  std::size_t first = 0;
  while (first < work.size()) {
    unsigned remainder = 0;
    for (std::size_t i = first; i < work.size(); ++i) {
      const unsigned value = remainder * 256 + work[i];
      // The quotient fits a byte: the remainder is at most 57, so value is at most 57 * 256 + 255
      // = 14847, and 14847 / 58 is 255.
      work[i] = static_cast<std::uint8_t>(value / 58);
      remainder = value % 58;
    }
    digits.push_back(alphabet[remainder]);
    while (first < work.size() && work[first] == 0) ++first;
  }
  const std::size_t length = zeros + digits.size();
  // An equal length is refused too, because the terminating NUL needs one more byte.
  if (length >= dest.size()) return -1;
  std::size_t o = 0;
  for (std::size_t i = 0; i < zeros; ++i) dest[o++] = alphabet[0];
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) dest[o++] = *it;
  dest[o] = '\0';
  return static_cast<long>(length);
}

// Multiplies the number so far by 58 and adds each digit, in base 256. Digits 4 and 24 give 4 and
// then 4 * 58 + 24 = 256, stored as 00 01 and written out reversed as 01 00. A character outside
// the alphabet gives -1, and empty text gives 0.
long Base58Decode(std::string_view alphabet, std::string_view text, std::span<std::uint8_t> dest) {
  if (text.empty()) return 0;
  std::vector<int> digits;
  for (char c : text) {
    const std::size_t at = static_cast<unsigned char>(c) < 0x80 ? alphabet.find(c) : std::string_view::npos;
    if (at == std::string_view::npos) return -1;
    digits.push_back(static_cast<int>(at));
  }
  std::size_t zeros = 0;
  while (zeros < digits.size() && digits[zeros] == 0) ++zeros;
  std::vector<std::uint8_t> bytes;  // least significant first
  for (std::size_t i = zeros; i < digits.size(); ++i) {
    unsigned carry = static_cast<unsigned>(digits[i]);
    for (std::uint8_t& b : bytes) {
      carry += b * 58u;
      b = static_cast<std::uint8_t>(carry);
      carry >>= 8;
    }
    while (carry) {
      bytes.push_back(static_cast<std::uint8_t>(carry));
      carry >>= 8;
    }
  }
  const std::size_t length = zeros + bytes.size();
  // Bytes are written only when they are fewer than dest holds, yet the length is returned either
  // way, so the caller must compare it with its buffer size before reading dest.
  if (length < dest.size()) {
    std::memset(dest.data(), 0, zeros);
    for (std::size_t i = 0; i < bytes.size(); ++i) dest[zeros + i] = bytes[bytes.size() - 1 - i];
  }
  return static_cast<long>(length);
}

long Base64Encode(std::span<const std::uint8_t> bytes, std::span<char> dest) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Every started group of three bytes takes four characters: 1 byte gives 4, 4 bytes give 8.
  const std::size_t length = (bytes.size() + 2) / 3 * 4;
  if (length >= dest.size()) return -1;
  std::size_t o = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Missing bytes of the last group count as zero bits and their characters become '='. The
    // single byte 4D gives indexes 19 and 16, hence "TQ==".
    const std::uint32_t v = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    dest[o++] = kAlphabet[(v >> 18) & 63];
    dest[o++] = kAlphabet[(v >> 12) & 63];
    dest[o++] = i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    dest[o++] = i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  dest[o] = '\0';
  return static_cast<long>(length);
}

// Eight MD5 rounds, where each round after the first hashes the 32 lowercase hex characters of the
// previous digest, not its 16 raw bytes. The passphrase ends at its first NUL, if it has one. On
// failure the key is zeroed.
bool Md5HexChain(std::string_view passphrase, Md5HexKey& key) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t nul = passphrase.find('\0');
  std::string text(passphrase.substr(0, nul));
  for (int round = 0; round < 8; ++round) {
    unsigned char digest[16];
    unsigned int n = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr) != 1 || n != 16) {
      key.fill(0);
      return false;
    }
    text.clear();
    for (unsigned char b : digest) {
      text.push_back(kHex[b >> 4]);
      text.push_back(kHex[b & 15]);
    }
  }
  std::memcpy(key.data(), text.data(), 32);
  key[32] = '\0';
  return true;
}

namespace {

bool Gcm(bool encrypt, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
         std::span<const std::uint8_t> in, std::uint8_t* out) {
  // Longer keys and IVs are accepted, but just the first 32 and 12 bytes are used, 12 being
  // OpenSSL's default GCM IV length.
  if (key.size() < 32 || iv.size() < 12) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int n = 0;
  bool ok = (encrypt ? EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv.data())
                     : EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv.data())) == 1;
  if (ok && !in.empty()) {
    ok = (encrypt ? EVP_EncryptUpdate(ctx, out, &n, in.data(), static_cast<int>(in.size()))
                  : EVP_DecryptUpdate(ctx, out, &n, in.data(), static_cast<int>(in.size()))) == 1;
  }
  // Decryption skips the final step, which would fail because no expected tag has been set. When
  // encrypting, it adds no ciphertext, and the tag is not fetched.
  if (ok && encrypt) {
    int tail = 0;
    ok = EVP_EncryptFinal_ex(ctx, out + n, &tail) == 1;
  }
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace

bool Aes256GcmEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                      std::span<const std::uint8_t> plain, std::span<std::uint8_t> cipher) {
  if (cipher.size() < plain.size()) return false;
  return Gcm(true, key, iv, plain, cipher.data());
}

// GCM output is as long as its input, so the plaintext can replace the ciphertext in the same
// buffer.
bool Aes256GcmDecryptInPlace(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                             std::span<std::uint8_t> data) {
  return Gcm(false, key, iv, data, data.data());
}

bool HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                HmacSha256Digest& mac) {
  unsigned int n = 0;
  return HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
              mac.data(), &n) != nullptr && n == mac.size();
}

}  // namespace quorix::service
