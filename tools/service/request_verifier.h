// Checks one session request as the client sends it: the JSON envelope
// {"apiVersion","key","payload","signature"}, the Base58 HMAC-SHA256 signature over key +
// payload text, the AES-256-GCM payload (key from the MD5 hex chain of the request passphrase,
// IV from the request IV text), and in the payload the account's secret, the live stream or
// recording asked for, and a fresh timestamp. Pure function of its inputs; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "service_config.h"

namespace quorix::service {

struct RequestSecrets {
  std::string_view passphrase;
  std::string_view iv_text;
  std::string_view alphabet;
  std::string_view signing_key;
  static RequestSecrets BuildTime();  // the values the library is built with
};

struct VerifiedRequest {
  bool ok = false;
  int error_code = 0;  // when not ok: 400 malformed, 401 refused, 404 unknown, 408 stale
  std::string error_message;
  bool playback = false;
  const MediaEntry* entry = nullptr;  // into the config
  std::string device_id;
  std::int64_t start_ms = 0;  // playback window [start_ms, end_ms)
  std::int64_t end_ms = 0;
};

VerifiedRequest VerifyRequest(std::string_view envelope, const ServiceConfig& config,
                              const RequestSecrets& secrets, std::int64_t now_ms);

}  // namespace quorix::service
