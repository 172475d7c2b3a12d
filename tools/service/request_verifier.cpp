/*
 * Turns a client's envelope text into a VerifiedRequest or a refusal with a code and message.
 * VerifyRequest works inward: it parses the outer JSON, checks the signature over the still
 * encoded payload, then decodes, decrypts and parses that payload and matches it against the
 * config's accounts and media. The signature comes first, so a payload that fails it never reaches
 * the decoder or the cipher.
 */
#include "request_verifier.h"

#include <openssl/crypto.h>

#include <vector>

#include <json-parser/json.h>

#include "json_member.h"
#include "quorix_build_settings.h"
#include "service_crypto.h"

namespace quorix::service {
namespace {

// Leaves *out untouched when the member is absent or not a string, which lets VerifyRequest treat
// deviceId as optional.
bool Text(const json_value* object, const char* name, std::string* out) {
  const json_value* v = Member(object, name);
  if (!v || v->type != json_string) return false;
  out->assign(v->u.string.ptr, v->u.string.length);
  return true;
}

bool Integer(const json_value* object, const char* name, std::int64_t* out) {
  const json_value* v = Member(object, name);
  if (!v || v->type != json_integer) return false;
  *out = v->u.integer;
  return true;
}

// Frees the parse tree on every return path; pointers into the tree, such as data and params, die
// with it.
struct JsonDoc {
  explicit JsonDoc(std::string_view text) : value(json_parse(text.data(), text.size())) {}
  ~JsonDoc() {
    if (value) json_value_free(value);
  }
  json_value* value;
};

VerifiedRequest Refuse(int code, std::string message) {
  VerifiedRequest r;
  r.error_code = code;
  r.error_message = std::move(message);
  return r;
}

}  // namespace

// The values fill the struct by position, and since every field is a string_view a swapped pair
// would still compile.
RequestSecrets RequestSecrets::BuildTime() {
  return {settings::kRequestPassphrase, settings::kRequestIv, settings::kRequestAlphabet,
          settings::kSigningKey};
}

VerifiedRequest VerifyRequest(std::string_view envelope_text, const ServiceConfig& config,
                              const RequestSecrets& secrets, std::int64_t now_ms) {
  JsonDoc envelope(envelope_text);
  if (!envelope.value || envelope.value->type != json_object)
    return Refuse(400, "envelope is not a JSON object");
  std::string api_version, key, payload, signature;
  if (!Text(envelope.value, "apiVersion", &api_version) || !Text(envelope.value, "key", &key) ||
      !Text(envelope.value, "payload", &payload) ||
      !Text(envelope.value, "signature", &signature)) {
    return Refuse(400, "envelope lacks apiVersion, key, payload or signature");
  }
  if (api_version != "0.1") return Refuse(400, "unsupported apiVersion");

  // The signature is Base58 of HMAC-SHA256(signing key, key + encoded payload).
  const std::string signing_text = key + payload;
  HmacSha256Digest mac{};
  if (!HmacSha256({reinterpret_cast<const std::uint8_t*>(secrets.signing_key.data()),
                   secrets.signing_key.size()},
                  {reinterpret_cast<const std::uint8_t*>(signing_text.data()), signing_text.size()},
                  mac)) {
    return Refuse(500, "signature check failed");
  }
  char expected[256];
  const long expected_length = Base58Encode(mac, secrets.alphabet, expected);
  // The lengths must match first, as CRYPTO_memcmp reads signature.size() bytes from both buffers.
  // Its running time does not depend on where they differ, so it gives no hint of a partial match.
  if (expected_length < 0 || signature.size() != static_cast<std::size_t>(expected_length) ||
      CRYPTO_memcmp(signature.data(), expected, signature.size()) != 0) {
    return Refuse(401, "bad signature");
  }

  // A Base58 character yields at most one byte, so the text length bounds the result; with the
  // spare byte, a result that fills the buffer is refused.
  std::vector<std::uint8_t> plain(payload.size() + 1);
  const long n = Base58Decode(secrets.alphabet, payload, plain);
  if (n <= 0 || static_cast<std::size_t>(n) >= plain.size())
    return Refuse(400, "payload is not Base58");
  plain.resize(static_cast<std::size_t>(n));
  Md5HexKey cipher_key{};
  // The size test guards the 16-byte view of iv_text formed after it. The first 32 bytes of
  // cipher_key are the AES key as they stand, hex text and not decoded.
  if (!Md5HexChain(secrets.passphrase, cipher_key) || secrets.iv_text.size() < 16 ||
      !Aes256GcmDecryptInPlace({reinterpret_cast<const std::uint8_t*>(cipher_key.data()), 32},
                               {reinterpret_cast<const std::uint8_t*>(secrets.iv_text.data()), 16},
                               plain)) {
    return Refuse(500, "payload decryption failed");
  }

  JsonDoc body({reinterpret_cast<const char*>(plain.data()), plain.size()});
  const json_value* data = Member(body.value, "data");
  if (!data || data->type != json_object) return Refuse(400, "payload is not the expected JSON");
  std::string secret, stream_type, id;
  std::int64_t timestamp = 0;
  if (!Text(data, "secretKey", &secret) || !Text(data, "streamType", &stream_type) ||
      !Integer(data, "timestamp", &timestamp)) {
    return Refuse(400, "payload lacks secretKey, streamType or timestamp");
  }
  VerifiedRequest r;
  Text(data, "deviceId", &r.device_id);

  const Account* account = nullptr;
  for (const Account& a : config.accounts) {
    // There is no early exit, so among duplicate keys the last account counts.
    if (a.key == key) account = &a;
  }
  if (!account || account->secret != secret) return Refuse(401, "unknown account or wrong secret");
  // Measures the distance in either direction, and the limit itself still passes: with a tolerance
  // of 300000, a stamp 300000 ms early or late is accepted and 300001 gets 408.
  const std::int64_t skew = timestamp > now_ms ? timestamp - now_ms : now_ms - timestamp;
  if (skew > config.timestamp_tolerance_ms) return Refuse(408, "request timestamp is not fresh");

  const std::vector<MediaEntry>* entries = nullptr;
  if (stream_type == "Live") {
    if (!Text(data, "streamId", &id)) return Refuse(400, "live request without streamId");
    entries = &config.streams;
  } else if (stream_type == "Playback") {
    if (!Text(data, "playbackId", &id)) return Refuse(400, "playback request without playbackId");
    entries = &config.playbacks;
    r.playback = true;
    const json_value* params = Member(body.value, "params");
    const json_value* start = Member(params, "startTimestamp");
    const json_value* end = Member(params, "endTimestamp");
    std::int64_t start_op = 0, end_op = 0;
    if (!Integer(start, "comparisonOperator", &start_op) || !Integer(start, "value", &r.start_ms) ||
        !Integer(end, "comparisonOperator", &end_op) || !Integer(end, "value", &r.end_ms)) {
      return Refuse(400, "playback request without its time window");
    }
    // Equal bounds pass as an empty window: 5000 to 5000 is accepted, 5000 to 4999 refused.
    if (r.start_ms < 0 || r.end_ms < r.start_ms) return Refuse(400, "bad time window");
  } else {
    return Refuse(400, "unknown streamType");
  }
  for (const MediaEntry& e : *entries) {
    // Points into config, so the result is usable only while config lives and its lists stay
    // unchanged.
    if (e.id == id) r.entry = &e;
  }
  if (!r.entry) return Refuse(404, "unknown stream or recording");
  r.ok = true;
  return r;
}

}  // namespace quorix::service
