/*
 * Lengths are checked before OpenSSL is called, and each failure is reported as false. Both AES
 * functions share the key and IV check and a context holder that lives for one call, and they
 * compare the byte count OpenSSL reports with the input size. A late failure can leave output
 * already written, so the buffer counts only after true.
 */
#include "stream/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>

namespace quorix::stream {

namespace {

// Frees the context on every return path; a failed allocation leaves null, which the free call
// accepts. Copying is deleted because two holders would free the same context.
struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
  CipherContext() = default;
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
};

// These are minimums: longer spans pass, and OpenSSL reads only the first 32 key bytes and 12 IV
// bytes.
bool KeyAndIvUsable(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv) {
  return key.size() >= kAes256KeySize && iv.size() >= kGcmIvSize;
}

}  // namespace

bool Aes256GcmEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                      std::span<const std::uint8_t> plain, std::span<std::uint8_t> cipher) {
  // The EVP update takes its length as an int, so a larger size must be refused before the cast.
  if (!KeyAndIvUsable(key, iv) || cipher.size() < plain.size() || plain.size() > INT_MAX) {
    return false;
  }
  CipherContext c;
  if (c.ctx == nullptr) return false;
  if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv.data()) != 1) {
    return false;
  }
  int written = 0;
  if (EVP_EncryptUpdate(c.ctx, cipher.data(), &written, plain.data(),
                        static_cast<int>(plain.size())) != 1) {
    return false;
  }
  // GCM is a stream mode: the update wrote everything and the final step adds no bytes, but it
  // still has to succeed.
  int tail = 0;
  if (EVP_EncryptFinal_ex(c.ctx, cipher.data() + written, &tail) != 1) return false;
  return static_cast<std::size_t>(written + tail) == plain.size();
}

bool Aes256GcmDecryptInPlace(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                             std::span<std::uint8_t> data) {
  if (!KeyAndIvUsable(key, iv) || data.size() > INT_MAX) return false;
  CipherContext c;
  if (c.ctx == nullptr) return false;
  if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv.data()) != 1) {
    return false;
  }
  int written = 0;
  if (EVP_DecryptUpdate(c.ctx, data.data(), &written, data.data(), static_cast<int>(data.size())) !=
      1) {
    return false;
  }
  return static_cast<std::size_t>(written) == data.size();
}

bool HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                HmacSha256Digest& mac) {
  // Only the key length is narrowed to int; HMAC takes the data length as a size_t.
  if (key.size() > INT_MAX) return false;
  unsigned int size = 0;
  const unsigned char* result = HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                                     data.data(), data.size(), mac.data(), &size);
  return result != nullptr && size == kHmacSha256Size;
}

}  // namespace quorix::stream
