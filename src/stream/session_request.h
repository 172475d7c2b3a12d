// The signed session request: the payload encrypted with AES-256-GCM, Base58-encoded, signed with
// HMAC-SHA256 over "key + encoded payload", wrapped in the JSON envelope and framed with a 4-byte
// big-endian length. The bytes on the wire are
//   N (4 bytes, big-endian) | {"apiVersion":"0.1","key":"...","payload":"...","signature":"..."}
// with no NUL after the envelope.
//
// Thread: one SessionRequest belongs to the session object and is used by its network thread
// only. Its buffers are allocated once, at construction; Build reuses them for every attempt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quorix_build_settings.h"
#include "stream/md5_chain.h"

namespace quorix::stream {

// The values shared with the service. Defaults are the build-time settings; tests pass others.
struct RequestSecrets {
  std::string_view passphrase = settings::kRequestPassphrase;  // derives the cipher key
  std::string_view iv_text = settings::kRequestIv;             // first 16 bytes are the IV
  std::string_view alphabet = settings::kRequestAlphabet;      // Base58 of payload and signature
  std::string_view signing_key = settings::kSigningKey;        // HMAC key, 32 bytes
};

enum class RequestStatus {
  kReady,         // wire() holds the framed request
  kCipherFailed,  // no cipher key, or an EVP step failed: give the attempt up, send nothing
  kBadSettings,   // IV shorter than 16 bytes, or an alphabet that is not 58 distinct printable
                  // characters free of '"' and '\': give up, send nothing
  kTooLong,       // the payload, signing text or envelope would not fit its 8192-byte buffer:
                  // send nothing rather than a request that claims unwritten bytes
};

class SessionRequest {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  static constexpr std::size_t kPrefixSize = 4;
  static constexpr std::size_t kSignatureBufferSize = 256;
  static constexpr std::size_t kKeyTextLimit = 256;  // bytes; a longer key is refused (kTooLong)

  explicit SessionRequest(RequestSecrets secrets = {});

  // Runs the MD5 hex chain over the passphrase. Called at the start of every attempt; Build
  // fails with kCipherFailed until it has succeeded once.
  bool DeriveCipherKey();

  // Builds the framed request from `payload` (the formatted payload text, without NUL) and the
  // account key (a text without NUL, JSON-escaped into the envelope, raw in the signing text).
  // An encoded payload that does not fit its buffer is sent as an empty text, which the service
  // rejects; that is not a local failure.
  RequestStatus Build(std::string_view payload, std::string_view key);

  // The request as it goes on the wire (prefix and envelope); valid after kReady until the next
  // Build. Empty after any other status.
  std::span<const std::uint8_t> wire() const { return {request_.data(), wire_size_}; }

  // The intermediate texts of the last Build, for diagnostics and tests.
  std::string_view encoded_payload() const { return encoded_payload_text_; }
  std::string_view signing_text() const { return signing_text_view_; }
  std::string_view signature() const { return signature_text_; }
  std::string_view envelope() const;

 private:
  bool SettingsUsable() const;

  RequestSecrets secrets_;
  Md5HexKey cipher_key_{};
  bool have_cipher_key_ = false;
  std::vector<std::uint8_t> ciphertext_;
  std::vector<char> encoded_payload_;
  std::vector<char> signing_text_;
  std::vector<char> signature_;
  std::vector<std::uint8_t> request_;
  std::string_view encoded_payload_text_;
  std::string_view signing_text_view_;
  std::string_view signature_text_;
  std::size_t wire_size_ = 0;
};

}  // namespace quorix::stream
