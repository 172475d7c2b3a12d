// The network thread's per-packet work during reception, each next to a memcpy of the same bytes:
// depacketising (H.264 single NAL / FU-A, AV1 elements), rebuilding the RTP header, SRTP
// unprotection, and the whole frame loop (frame header, rebuild, unprotect, depacketise).
// A case named X has its baseline X.baseline; scripts/bench reports X's cost per byte or per
// packet as a multiple of the baseline's.
//
// SRTP refuses a replayed packet, so the unprotecting cases protect a fresh batch of packets with
// the service's sender while the clock is paused, then time the batch. Their baselines need no
// fresh packets and do not pause: the library sizes a run by its timed part, so a memcpy
// baseline that paused for a 256-packet refill each iteration would run for minutes. The
// pause's own cost (two clock reads per 256 packets) is far below the batch it brackets.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <srtp2/srtp.h>

#include <array>
#include <cstring>
#include <memory>

#include "bench_inputs.h"
#include "stream/av1_depacketizer.h"
#include "stream/h264_depacketizer.h"
#include "stream/interleaved_frame_header.h"
#include "stream/rtp_packet_rebuilder.h"
#include "stream/srtp_receive_session.h"

namespace quorix::bench {
namespace {

constexpr std::size_t kServicePayload = 1200;  // the service's default payload budget, bytes
constexpr std::size_t kBatchPackets = 256;

void EnsureSrtp() {
  static const bool ready = srtp_init() == srtp_err_status_ok;
  (void)ready;
}

stream::SrtpKeyMaterial ReceiveKey() {
  stream::SrtpKeyMaterial key{};
  std::memcpy(key.data(), BenchKey().data(), key.size());
  return key;
}

// Whether a payload opens a unit: an H.264 single NAL unit or FU-A start, an AV1 element
// without Z.
bool OpensH264Unit(const Bytes& p) { return (p[0] & 0x1F) != 28 || (p[1] & 0x80) != 0; }
bool OpensAv1Unit(const Bytes& p) { return (p[0] & 0x80) == 0; }

// The irreducible work: every payload copied once to where an assembly would put it (back to
// the buffer's start at each unit, so both sides touch memory alike), no parsing, no unit
// record.
void CopyPayloads(benchmark::State& state, const std::vector<Bytes>& payloads,
                  bool (*opens_unit)(const Bytes&)) {
  auto buffer = std::make_unique<std::uint8_t[]>(stream::UnitAssembly::kCapacity);
  const std::size_t total = TotalBytes(payloads);
  for (auto _ : state) {
    std::size_t at = 0;
    for (const Bytes& p : payloads) {
      if (opens_unit(p) || at + p.size() > stream::UnitAssembly::kCapacity) at = 0;
      std::memcpy(buffer.get() + at, p.data(), p.size());
      at += p.size();
    }
    benchmark::DoNotOptimize(buffer.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * payloads.size()));
  state.SetLabel("memcpy of the payloads into a unit buffer");
}

template <typename Depacketizer>
void Depacketize(benchmark::State& state, const std::vector<Bytes>& payloads,
                 std::size_t expected_units) {
  CountingSink sink;
  Depacketizer depacketizer(&sink);
  if (!depacketizer.ok()) {
    state.SkipWithError("no assembly buffer");
    return;
  }
  const std::size_t total = TotalBytes(payloads);
  std::uint32_t timestamp = 0;
  for (auto _ : state) {
    for (const Bytes& p : payloads) depacketizer.Push(p, timestamp);
    timestamp += 3600;
  }
  // A depacketiser that silently lost units would look fast; such a run is not a result.
  if (sink.units() != expected_units * state.iterations()) {
    state.SkipWithError("units lost in depacketisation");
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * payloads.size()));
}

// 64 units of 64 KiB: a picture of a high-rate stream, every unit in FU-A fragments.
const std::vector<Bytes>& LargeH264Units() {
  static const std::vector<Bytes> units = SyntheticH264Units(64, 64 * 1024);
  return units;
}
const std::vector<Bytes>& LargeH264Payloads() {
  static const std::vector<Bytes> payloads = PacketizeH264Units(LargeH264Units(), kServicePayload);
  return payloads;
}
// 512 units of 900 bytes: every unit a single NAL unit packet, so the per-unit cost shows.
const std::vector<Bytes>& SmallH264Payloads() {
  static const std::vector<Bytes> payloads =
      PacketizeH264Units(SyntheticH264Units(512, 900), kServicePayload);
  return payloads;
}
// The demo clip's own NAL units (OpenH264 output, 320x180).
const std::vector<Bytes>& DemoNalUnits() {
  static const std::vector<Bytes> units = [] {
    std::vector<Bytes> out;
    if (auto clip = DemoClip()) {
      for (const auto& access_unit : clip->video)
        out.insert(out.end(), access_unit.begin(), access_unit.end());
    }
    return out;
  }();
  return units;
}
const std::vector<Bytes>& DemoPayloads() {
  static const std::vector<Bytes> payloads = PacketizeH264Units(DemoNalUnits(), kServicePayload);
  return payloads;
}
const std::vector<Bytes>& LargeAv1Obus() {
  static const std::vector<Bytes> obus = SyntheticAv1Obus(64, 64 * 1024);
  return obus;
}
const std::vector<Bytes>& LargeAv1Payloads() {
  static const std::vector<Bytes> payloads = PacketizeAv1Obus(LargeAv1Obus(), kServicePayload);
  return payloads;
}

std::size_t DemoSliceAndParameterSetCount() {
  std::size_t n = 0;
  for (const Bytes& u : DemoNalUnits()) {
    const int type = u.empty() ? 0 : u[0] & 0x1F;
    n += type == 1 || type == 5 || type == 7 || type == 8;
  }
  return n;
}

void BM_H264FuA(benchmark::State& s) {
  Depacketize<stream::H264Depacketizer>(s, LargeH264Payloads(), 64);
}
void BM_H264FuA_Baseline(benchmark::State& s) {
  CopyPayloads(s, LargeH264Payloads(), OpensH264Unit);
}
void BM_H264Single(benchmark::State& s) {
  Depacketize<stream::H264Depacketizer>(s, SmallH264Payloads(), 512);
}
void BM_H264Single_Baseline(benchmark::State& s) {
  CopyPayloads(s, SmallH264Payloads(), OpensH264Unit);
}
void BM_H264Demo(benchmark::State& s) {
  if (DemoPayloads().empty()) return s.SkipWithError("no demo clip (OpenH264 encoder missing)");
  Depacketize<stream::H264Depacketizer>(s, DemoPayloads(), DemoSliceAndParameterSetCount());
}
void BM_H264Demo_Baseline(benchmark::State& s) { CopyPayloads(s, DemoPayloads(), OpensH264Unit); }
void BM_Av1(benchmark::State& s) {
  Depacketize<stream::Av1Depacketizer>(s, LargeAv1Payloads(), 64);
}
void BM_Av1_Baseline(benchmark::State& s) { CopyPayloads(s, LargeAv1Payloads(), OpensAv1Unit); }

BENCHMARK(BM_H264FuA)->Name("depacketize/h264_fua_64KiB_units");
BENCHMARK(BM_H264FuA_Baseline)->Name("depacketize/h264_fua_64KiB_units.baseline");
BENCHMARK(BM_H264Single)->Name("depacketize/h264_single_900B_units");
BENCHMARK(BM_H264Single_Baseline)->Name("depacketize/h264_single_900B_units.baseline");
BENCHMARK(BM_H264Demo)->Name("depacketize/h264_demo_clip");
BENCHMARK(BM_H264Demo_Baseline)->Name("depacketize/h264_demo_clip.baseline");
BENCHMARK(BM_Av1)->Name("depacketize/av1_64KiB_obus");
BENCHMARK(BM_Av1_Baseline)->Name("depacketize/av1_64KiB_obus.baseline");

// ---- Packets as they arrive: protected by the service's sender, in wire form. ----

// A batch of wire packets (frame headers included) made from `payloads`, cycling through them,
// with packet indexes that keep rising from batch to batch.
class WireBatch {
 public:
  explicit WireBatch(const std::vector<Bytes>* payloads)
      : payloads_(payloads),
        sender_(service::SrtpSender::Create(BenchKey(), kBenchSsrc, service::kVideoTagBytes,
                                            kBenchInitialIndex)),
        packet_(stream::InterleavedFrameHeader::kMaxPacketBytes) {}

  bool ok() const { return sender_ != nullptr && !payloads_->empty(); }

  // Replaces the batch with the next kBatchPackets packets.
  void Refill() {
    wire_.clear();
    offsets_.clear();
    for (std::size_t i = 0; i < kBatchPackets; ++i) {
      const Bytes& payload = (*payloads_)[next_ % payloads_->size()];
      ++next_;
      const std::size_t n = sender_->Protect(
          false, kBenchPayloadType, static_cast<std::uint32_t>(next_ * 3600), payload, packet_);
      if (n == 0) continue;
      offsets_.push_back(wire_.size());
      AppendFrame(0, std::span(packet_).first(n), &wire_);
    }
  }

  Bytes& wire() { return wire_; }
  // Offsets of each frame header in wire().
  const std::vector<std::size_t>& offsets() const { return offsets_; }
  std::size_t packets() const { return offsets_.size(); }

 private:
  const std::vector<Bytes>* payloads_;
  std::unique_ptr<service::SrtpSender> sender_;
  Bytes packet_;
  Bytes wire_;
  std::vector<std::size_t> offsets_;
  std::uint64_t next_ = 0;
};

std::span<std::uint8_t> PacketAt(Bytes& wire, std::size_t offset) {
  const std::size_t length = (std::size_t{wire[offset + 2]} << 8) | wire[offset + 3];
  return {wire.data() + offset + stream::InterleavedFrameHeader::kBytes, length};
}

// The receiving end of the batches' SRTP stream, at the sender's first packet index.
bool OpenReceiveSession(stream::SrtpReceiveSession& session) {
  return session.Create(stream::SrtpMediaKind::kVideo, kBenchSsrc, ReceiveKey(),
                        static_cast<std::int64_t>(kBenchInitialIndex));
}

// Copies every packet of the batch, as `rebuilder` rebuilds it, into (*rebuilt)[i]; `rebuilt`
// holds at least batch.packets() entries, whose storage is reused.
void RebuildAll(WireBatch& batch, stream::RtpPacketRebuilder& rebuilder,
                std::vector<Bytes>* rebuilt) {
  for (std::size_t i = 0; i < batch.packets(); ++i) {
    auto r = rebuilder.Rebuild(PacketAt(batch.wire(), batch.offsets()[i]), kBenchPayloadType,
                               kBenchSsrc);
    (*rebuilt)[i].assign(r->data, r->data + r->size);
  }
}

// Rebuild alone: no SRTP, so one fixed batch serves every iteration.
void BM_Rebuild(benchmark::State& state) {
  EnsureSrtp();
  WireBatch batch(&LargeH264Payloads());
  if (!batch.ok()) return state.SkipWithError("no SRTP sender");
  batch.Refill();
  stream::RtpPacketRebuilder rebuilder;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (std::size_t offset : batch.offsets()) {
      auto rebuilt =
          rebuilder.Rebuild(PacketAt(batch.wire(), offset), kBenchPayloadType, kBenchSsrc);
      benchmark::DoNotOptimize(rebuilt);
      bytes += rebuilt ? rebuilt->size : 0;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch.packets()));
}

void BM_Rebuild_Baseline(benchmark::State& state) {
  EnsureSrtp();
  WireBatch batch(&LargeH264Payloads());
  if (!batch.ok()) return state.SkipWithError("no SRTP sender");
  batch.Refill();
  Bytes copy(stream::RtpPacketRebuilder::kCapacity);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (std::size_t offset : batch.offsets()) {
      const auto packet = PacketAt(batch.wire(), offset);
      std::memcpy(copy.data(), packet.data(), packet.size());
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
      bytes += packet.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch.packets()));
  state.SetLabel("memcpy of the packet");
}

// SRTP unprotect of rebuilt packets in place (the rebuild happens while the clock is paused),
// through the receive session's Unprotect or, with `bare`, the library's srtp_unprotect on a
// session of its own. Bytes are the packets' (or, with `wire_bytes`, the frames' on the wire, as
// the frame loop counts them).
void UnprotectBatches(benchmark::State& state, bool bare, bool wire_bytes) {
  EnsureSrtp();
  WireBatch batch(&LargeH264Payloads());
  stream::SrtpReceiveSession session;
  BareSrtpSession bare_session(stream::SrtpMediaKind::kVideo, kBenchSsrc, ReceiveKey(),
                               kBenchInitialIndex);
  if (!batch.ok() || !OpenReceiveSession(session) || bare_session.get() == nullptr) {
    return state.SkipWithError("no SRTP session");
  }
  stream::RtpPacketRebuilder rebuilder;
  std::vector<Bytes> rebuilt(kBatchPackets);
  std::size_t bytes = 0, packets = 0;
  for (auto _ : state) {
    state.PauseTiming();
    batch.Refill();
    RebuildAll(batch, rebuilder, &rebuilt);
    state.ResumeTiming();
    for (std::size_t i = 0; i < batch.packets(); ++i) {
      int length = static_cast<int>(rebuilt[i].size());
      const srtp_err_status_t status =
          bare ? srtp_unprotect(bare_session.get(), rebuilt[i].data(), &length)
               : session.Unprotect(rebuilt[i].data(), &length);
      if (status != srtp_err_status_ok) return state.SkipWithError("libsrtp refused a packet");
      if (!wire_bytes) bytes += rebuilt[i].size();
    }
    if (wire_bytes) bytes += batch.wire().size();
    packets += batch.packets();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(packets));
}

void BM_Unprotect(benchmark::State& state) { UnprotectBatches(state, false, false); }

// libsrtp alone: the bare srtp_unprotect on the same packets. The floor of the frame loop with
// this machine's libsrtp and its crypto back-end; the frame loop set against it shows what is
// ours around it.
void BM_LibsrtpAlone(benchmark::State& state) {
  UnprotectBatches(state, true, true);
  state.SetLabel("bare srtp_unprotect of the same packets");
}

void BM_Unprotect_Baseline(benchmark::State& state) {
  EnsureSrtp();
  WireBatch batch(&LargeH264Payloads());
  if (!batch.ok()) return state.SkipWithError("no SRTP sender");
  stream::RtpPacketRebuilder rebuilder;
  std::vector<Bytes> rebuilt(kBatchPackets);
  batch.Refill();
  RebuildAll(batch, rebuilder, &rebuilt);
  Bytes copy(stream::RtpPacketRebuilder::kCapacity);
  std::size_t bytes = 0, packets = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < batch.packets(); ++i) {
      std::memcpy(copy.data(), rebuilt[i].data(), rebuilt[i].size());
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
      bytes += rebuilt[i].size();
    }
    packets += batch.packets();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(packets));
  state.SetLabel("memcpy of the packet");
}

// The same packets through OpenSSL's AES-128-CTR and HMAC-SHA1 (the transforms of the video
// suite), keys fixed: what the crypto alone costs with the machine's accelerated ciphers. The
// distance between this and the unprotect shows how much of it is libsrtp's own cipher code.
void BM_OpenSslTransforms(benchmark::State& state) {
  EnsureSrtp();
  WireBatch batch(&LargeH264Payloads());
  if (!batch.ok()) return state.SkipWithError("no SRTP sender");
  stream::RtpPacketRebuilder rebuilder;
  std::vector<Bytes> rebuilt(kBatchPackets);
  const Bytes key = PseudoRandomBytes(16, 11), auth_key = PseudoRandomBytes(20, 12);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return state.SkipWithError("no cipher context");
  std::array<std::uint8_t, 16> iv{};
  unsigned char mac[EVP_MAX_MD_SIZE];
  // Encrypting in place garbles the packets, which the transforms do not mind: one batch serves.
  batch.Refill();
  RebuildAll(batch, rebuilder, &rebuilt);
  std::size_t bytes = 0, packets = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < batch.packets(); ++i) {
      Bytes& p = rebuilt[i];
      const std::size_t body = p.size() - stream::kSrtpVideoTagSize;
      unsigned int mac_length = 0;
      HMAC(EVP_sha1(), auth_key.data(), static_cast<int>(auth_key.size()), p.data(), body, mac,
           &mac_length);
      iv[15] = static_cast<std::uint8_t>(i);
      int out = 0;
      if (EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), iv.data()) != 1 ||
          EVP_EncryptUpdate(ctx, p.data() + 12, &out, p.data() + 12, static_cast<int>(body - 12)) !=
              1) {
        EVP_CIPHER_CTX_free(ctx);
        return state.SkipWithError("OpenSSL failed");
      }
      benchmark::DoNotOptimize(mac);
      bytes += p.size();
    }
    packets += batch.packets();
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(packets));
  state.SetLabel("OpenSSL AES-128-CTR + HMAC-SHA1");
}

// The frame loop of one video packet: frame header, rebuild, unprotect, depacketise.
void BM_FrameLoop(benchmark::State& state) {
  EnsureSrtp();
  WireBatch batch(&LargeH264Payloads());
  stream::SrtpReceiveSession session;
  if (!batch.ok() || !OpenReceiveSession(session)) return state.SkipWithError("no SRTP session");
  stream::RtpPacketRebuilder rebuilder;
  CountingSink sink;
  stream::H264Depacketizer depacketizer(&sink);
  std::size_t bytes = 0, packets = 0;
  for (auto _ : state) {
    state.PauseTiming();
    batch.Refill();
    state.ResumeTiming();
    const Bytes& wire = batch.wire();
    std::span<const std::uint8_t> in(wire);
    while (in.size() >= stream::InterleavedFrameHeader::kBytes) {
      auto header =
          stream::InterleavedFrameHeader::Parse(in.first<stream::InterleavedFrameHeader::kBytes>());
      if (!header) return state.SkipWithError("bad frame header");
      in = in.subspan(stream::InterleavedFrameHeader::kBytes);
      auto rebuilt = rebuilder.Rebuild(in.first(header->length), kBenchPayloadType, kBenchSsrc);
      in = in.subspan(header->length);
      int length = static_cast<int>(rebuilt->size);
      if (session.Unprotect(rebuilt->data, &length) != srtp_err_status_ok) {
        return state.SkipWithError("libsrtp refused a packet");
      }
      depacketizer.Push(
          {rebuilt->data + stream::RtpPacketRebuilder::kHeaderBytes,
           static_cast<std::size_t>(length) - stream::RtpPacketRebuilder::kHeaderBytes},
          rebuilt->rtp_timestamp);
    }
    bytes += wire.size();
    packets += batch.packets();
  }
  if (sink.units() == 0) return state.SkipWithError("no unit came out");
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(packets));
}

void BM_FrameLoop_Baseline(benchmark::State& state) {
  EnsureSrtp();
  WireBatch batch(&LargeH264Payloads());
  if (!batch.ok()) return state.SkipWithError("no SRTP sender");
  Bytes copy(stream::InterleavedFrameHeader::kMaxPacketBytes +
             stream::InterleavedFrameHeader::kBytes);
  batch.Refill();
  Bytes& wire = batch.wire();
  std::size_t bytes = 0, packets = 0;
  for (auto _ : state) {
    for (std::size_t offset : batch.offsets()) {
      const auto packet = PacketAt(wire, offset);
      std::memcpy(copy.data(), wire.data() + offset,
                  packet.size() + stream::InterleavedFrameHeader::kBytes);
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
    }
    bytes += wire.size();
    packets += batch.packets();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(packets));
  state.SetLabel("memcpy of the frames");
}

BENCHMARK(BM_Rebuild)->Name("packet/rtp_rebuild");
BENCHMARK(BM_Rebuild_Baseline)->Name("packet/rtp_rebuild.baseline");
BENCHMARK(BM_Unprotect)->Name("packet/srtp_unprotect_video");
BENCHMARK(BM_Unprotect_Baseline)->Name("packet/srtp_unprotect_video.baseline");
BENCHMARK(BM_Unprotect)->Name("packet/srtp_unprotect_vs_openssl");
BENCHMARK(BM_OpenSslTransforms)->Name("packet/srtp_unprotect_vs_openssl.baseline");
BENCHMARK(BM_FrameLoop)->Name("packet/frame_loop_h264");
BENCHMARK(BM_FrameLoop_Baseline)->Name("packet/frame_loop_h264.baseline");
BENCHMARK(BM_FrameLoop)->Name("packet/frame_loop_h264_vs_libsrtp");
BENCHMARK(BM_LibsrtpAlone)->Name("packet/frame_loop_h264_vs_libsrtp.baseline");

}  // namespace
}  // namespace quorix::bench
