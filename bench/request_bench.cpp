// The request side of a session attempt, against the cipher that runs beside it: Base58 of a
// request-sized (300-byte) ciphertext is quadratic in its length, so it is the step that could
// outgrow the AES-256-GCM encryption of the same bytes. Also the Base58 decode (the description's
// stream key and packet index, the service's view of the request) and the whole SessionRequest
// build of a realistic payload. Each case X has its baseline X.baseline: AES-256-GCM of as many
// bytes, context set-up included as the request path does it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "quorix_build_settings.h"
#include "stream/base58.h"
#include "stream/crypto.h"
#include "stream/md5_chain.h"
#include "stream/request_payload.h"
#include "stream/session_request.h"

namespace quorix::bench {
namespace {

constexpr std::size_t kCiphertextBytes = 300;

const Bytes& Ciphertext() {
  static const Bytes bytes = PseudoRandomBytes(kCiphertextBytes, 0xB58);
  return bytes;
}

// AES-256-GCM of `count` bytes with a fresh EVP context per call, as the request path does it.
void GcmBaseline(benchmark::State& state, std::size_t count) {
  const Bytes key = PseudoRandomBytes(stream::kAes256KeySize, 1);
  const Bytes iv = PseudoRandomBytes(16, 2);
  const Bytes plain = PseudoRandomBytes(count, 3);
  Bytes cipher(count);
  for (auto _ : state) {
    if (!stream::Aes256GcmEncrypt(key, iv, plain, cipher)) return state.SkipWithError("GCM failed");
    benchmark::DoNotOptimize(cipher.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count));
  state.SetLabel("AES-256-GCM of as many bytes");
}

void BM_Base58Encode(benchmark::State& state) {
  std::vector<char> text(2 * kCiphertextBytes + 2);
  long n = 0;
  for (auto _ : state) {
    n = stream::Base58Encode(Ciphertext(), settings::kRequestAlphabet, text);
    benchmark::DoNotOptimize(text.data());
  }
  if (n <= 0) return state.SkipWithError("encoding failed");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCiphertextBytes));
}
void BM_Base58Encode_Baseline(benchmark::State& state) { GcmBaseline(state, kCiphertextBytes); }

void BM_Base58Decode(benchmark::State& state) {
  std::vector<char> text(2 * kCiphertextBytes + 2);
  const long n = stream::Base58Encode(Ciphertext(), settings::kRequestAlphabet, text);
  if (n <= 0) return state.SkipWithError("encoding failed");
  const std::string_view encoded(text.data(), static_cast<std::size_t>(n));
  Bytes out(kCiphertextBytes + 1);
  long m = 0;
  for (auto _ : state) {
    m = stream::Base58Decode(settings::kRequestAlphabet, encoded, out);
    benchmark::DoNotOptimize(out.data());
  }
  if (m != static_cast<long>(kCiphertextBytes) ||
      !std::equal(Ciphertext().begin(), Ciphertext().end(), out.begin())) {
    return state.SkipWithError("decode does not give the ciphertext back");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCiphertextBytes));
}
void BM_Base58Decode_Baseline(benchmark::State& state) { GcmBaseline(state, kCiphertextBytes); }

// A live request's payload with the identity texts a real machine gives.
std::string RealisticPayload() {
  stream::PayloadFields fields;
  fields.operating_system_name = "Debian GNU/Linux 12 (bookworm)";
  fields.operating_system_version = "6.1.0-18-amd64";
  fields.device_id = "4f1c2a9e7b3d4e5f8a6b7c8d9e0f1a2b";
  fields.secret_key = "demo-secret-0123456789abcdef0123456789abcdef";
  fields.stream_id = "demo-live-stream-0001";
  fields.mode = kSessionModeLive;
  fields.timestamp_ms = 1797638400000;
  std::vector<char> buffer(stream::kPayloadBufferSize);
  const std::size_t n = stream::FormatPayload(fields, buffer);
  return std::string(buffer.data(), n);
}

void BM_RequestBuild(benchmark::State& state) {
  const std::string payload = RealisticPayload();
  stream::SessionRequest request;
  if (payload.empty() || !request.DeriveCipherKey()) return state.SkipWithError("no cipher key");
  for (auto _ : state) {
    if (request.Build(payload, "demo-key") != stream::RequestStatus::kReady) {
      return state.SkipWithError("request not built");
    }
    benchmark::DoNotOptimize(request.wire().data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
  state.counters["payload_bytes"] = static_cast<double>(payload.size());
}
void BM_RequestBuild_Baseline(benchmark::State& state) {
  GcmBaseline(state, RealisticPayload().size());
}

// The per-attempt key derivation, against one GCM of a request: both run once per attempt.
void BM_Md5Chain(benchmark::State& state) {
  stream::Md5HexKey key{};
  for (auto _ : state) {
    if (!stream::Md5HexChain(settings::kRequestPassphrase, key))
      return state.SkipWithError("MD5 failed");
    benchmark::DoNotOptimize(key.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
void BM_Md5Chain_Baseline(benchmark::State& state) { GcmBaseline(state, kCiphertextBytes); }

BENCHMARK(BM_Base58Encode)->Name("request/base58_encode_300B");
BENCHMARK(BM_Base58Encode_Baseline)->Name("request/base58_encode_300B.baseline");
BENCHMARK(BM_Base58Decode)->Name("request/base58_decode_300B");
BENCHMARK(BM_Base58Decode_Baseline)->Name("request/base58_decode_300B.baseline");
BENCHMARK(BM_RequestBuild)->Name("request/session_request_build");
BENCHMARK(BM_RequestBuild_Baseline)->Name("request/session_request_build.baseline");
BENCHMARK(BM_Md5Chain)->Name("request/md5_hex_chain");
BENCHMARK(BM_Md5Chain_Baseline)->Name("request/md5_hex_chain.baseline");

}  // namespace
}  // namespace quorix::bench
