/*
 * Builds one signed, framed request in buffers that are reused from call to call. DeriveCipherKey
 * has to succeed before Build can. Build then runs a fixed chain in which each step reads the
 * previous one's buffer: ciphertext, its Base58 text, the signing text, the signature, and last
 * the envelope with its length prefix. The views handed out point into those buffers, so the next
 * Build invalidates them.
 */
#include "stream/session_request.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "stream/base58.h"
#include "stream/crypto.h"
#include "stream/json_escape.h"

namespace quorix::stream {

namespace {

constexpr std::size_t kIvTextSize = 16;

std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

SessionRequest::SessionRequest(RequestSecrets secrets)
    : secrets_(secrets),
      ciphertext_(kBufferSize),
      encoded_payload_(kBufferSize),
      signing_text_(kBufferSize),
      signature_(kSignatureBufferSize),
      request_(kBufferSize) {}

// The flag follows the latest call, so a failure after an earlier success makes Build refuse
// again.
bool SessionRequest::DeriveCipherKey() {
  have_cipher_key_ = Md5HexChain(secrets_.passphrase, cipher_key_);
  return have_cipher_key_;
}

bool SessionRequest::SettingsUsable() const {
  if (secrets_.iv_text.size() < kIvTextSize) return false;
  if (secrets_.alphabet.size() != kBase58AlphabetSize) return false;
  // The encoded texts go into the envelope unescaped, so the alphabet must be safe there; it must
  // also be distinct for the service to decode.
  std::array<bool, 256> seen{};
  for (char ch : secrets_.alphabet) {
    // Unsigned, so that a character of 0x80 or more cannot become a negative index into seen.
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\\' || seen[c]) return false;
    seen[c] = true;
  }
  return true;
}

std::string_view SessionRequest::envelope() const {
  // Before the first successful Build the size is 0, and the subtraction below would wrap around.
  if (wire_size_ < kPrefixSize) return {};
  return {reinterpret_cast<const char*>(request_.data()) + kPrefixSize, wire_size_ - kPrefixSize};
}

RequestStatus SessionRequest::Build(std::string_view payload, std::string_view key) {
  // Cleared before any check, so that an early return leaves wire() and the text views empty
  // instead of showing the previous request.
  wire_size_ = 0;
  encoded_payload_text_ = {};
  signing_text_view_ = {};
  signature_text_ = {};
  encoded_payload_[0] = '\0';
  signature_[0] = '\0';

  if (!SettingsUsable()) return RequestStatus::kBadSettings;
  if (!have_cipher_key_) return RequestStatus::kCipherFailed;
  // The payload limit keeps the first() calls on the ciphertext within its 8192 bytes. A NUL
  // inside the key would end its %.*s output early, so the signature would cover only part of the
  // key.
  if (payload.size() > kBufferSize || key.size() > SessionRequest::kKeyTextLimit ||
      key.find('\0') != std::string_view::npos) {
    return RequestStatus::kTooLong;
  }

  // Encrypt: the ciphertext is exactly as long as the payload; the tag is not sent.
  const std::span<const std::uint8_t> cipher_key(
      reinterpret_cast<const std::uint8_t*>(cipher_key_.data()), kAes256KeySize);
  const std::span<const std::uint8_t> plain(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                            payload.size());
  if (!Aes256GcmEncrypt(cipher_key, AsBytes(secrets_.iv_text.substr(0, kIvTextSize)), plain,
                        std::span(ciphertext_).first(payload.size()))) {
    return RequestStatus::kCipherFailed;
  }

  // An encoding that does not fit leaves the field empty; the request still goes out.
  const long encoded = Base58Encode(std::span(ciphertext_).first(payload.size()), secrets_.alphabet,
                                    encoded_payload_);
  encoded_payload_text_ = std::string_view(encoded_payload_.data(), encoded > 0 ? encoded : 0);

  // snprintf returns the length the full text needs, even when it had to cut it. A result of 8191
  // still fits with its NUL; 8192 means the text was cut and must not be signed.
  int n = std::snprintf(signing_text_.data(), signing_text_.size(), "%.*s%s",
                        static_cast<int>(key.size()), key.data(), encoded_payload_.data());
  if (n < 0 || static_cast<std::size_t>(n) >= signing_text_.size()) return RequestStatus::kTooLong;
  signing_text_view_ = std::string_view(signing_text_.data(), static_cast<std::size_t>(n));

  HmacSha256Digest mac{};
  if (!HmacSha256(AsBytes(secrets_.signing_key), AsBytes(signing_text_view_), mac)) {
    return RequestStatus::kCipherFailed;
  }
  // The 32-byte digest takes at most 44 Base58 characters, well within the 256-byte buffer.
  const long signature = Base58Encode(mac, secrets_.alphabet, signature_);
  signature_text_ = std::string_view(signature_.data(), signature > 0 ? signature : 0);

  // Sized from the same limit that the key was checked against above, so the two must change
  // together.
  std::array<char, JsonEscapedCapacity(SessionRequest::kKeyTextLimit)> escaped_key{};
  if (JsonEscape(key, escaped_key) < 0) return RequestStatus::kTooLong;

  // Written four bytes in, because the prefix can be filled only once the envelope's length is
  // known. That leaves 8188 bytes, so the longest envelope is 8187 plus its NUL.
  char* envelope = reinterpret_cast<char*>(request_.data()) + kPrefixSize;
  const std::size_t room = kBufferSize - kPrefixSize;
  n = std::snprintf(envelope, room,
                    "{\"apiVersion\":\"0.1\",\"key\":\"%s\",\"payload\":\"%s\","
                    "\"signature\":\"%s\"}",
                    escaped_key.data(), encoded_payload_.data(), signature_.data());
  if (n < 0 || static_cast<std::size_t>(n) >= room) return RequestStatus::kTooLong;

  // Counts the envelope alone, without prefix or NUL. An envelope of 1000 bytes gets the prefix 00
  // 00 03 E8 and a wire size of 1004.
  const auto length = static_cast<std::uint32_t>(n);
  request_[0] = static_cast<std::uint8_t>(length >> 24);
  request_[1] = static_cast<std::uint8_t>(length >> 16);
  request_[2] = static_cast<std::uint8_t>(length >> 8);
  request_[3] = static_cast<std::uint8_t>(length);
  wire_size_ = kPrefixSize + length;
  return RequestStatus::kReady;
}

}  // namespace quorix::stream
