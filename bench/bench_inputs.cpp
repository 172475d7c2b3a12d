/*
 * Generates benchmark material in layers. One xorshift generator fills the bodies of the synthetic
 * H.264 units and AV1 OBUs and also supplies the SRTP key; the packetising functions turn such
 * units into RTP payloads, and AppendFrame puts a finished packet on a wire buffer behind its
 * frame header. The only state kept between calls is two function-local statics, the demo clip and
 * the key. OpenBareDecoder and CloseBareDecoder bracket the life of an OpenH264 decoder.
 */
#include "bench_inputs.h"

#include <wels/codec_api.h>

#include <string>

#include "demo_clip.h"
#include "rtp_packetizer.h"
#include "stream/interleaved_frame_header.h"

namespace quorix::bench {

Bytes PseudoRandomBytes(std::size_t count, std::uint32_t seed) {
  Bytes out(count);
  // Xorshift maps zero to zero, so a zero seed would give nothing but zero bytes.
  std::uint32_t x = seed ? seed : 0x9E3779B9u;
  for (std::size_t i = 0; i < count; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

std::vector<Bytes> SyntheticH264Units(std::size_t count, std::size_t unit_bytes) {
  std::vector<Bytes> units;
  for (std::size_t i = 0; i < count; ++i) {
    Bytes unit =
        PseudoRandomBytes(unit_bytes < 2 ? 2 : unit_bytes, static_cast<std::uint32_t>(i + 1));
    unit[0] = i == 0 ? 0x65 : 0x41;  // nal_ref_idc 3 / 2, type 5 (IDR) or 1 (non-IDR)
    units.push_back(std::move(unit));
  }
  return units;
}

std::vector<Bytes> SyntheticAv1Obus(std::size_t count, std::size_t obu_bytes) {
  std::vector<Bytes> obus;
  for (std::size_t i = 0; i < count; ++i) {
    const bool sequence_header = i == 0;
    // The 8 bytes taken off leave room for the header and size field, so an OBU comes out slightly
    // under obu_bytes: 1200 gives 1 + 2 + 1192 = 1195 bytes.
    const std::size_t payload = sequence_header ? 12 : (obu_bytes > 8 ? obu_bytes - 8 : 1);
    Bytes obu{
        static_cast<std::uint8_t>(((sequence_header ? 1 : 6) << 3) | 0x02)};  // has_size_field
    service::AppendLeb128(payload, &obu);
    const Bytes body = PseudoRandomBytes(payload, static_cast<std::uint32_t>(i + 101));
    obu.insert(obu.end(), body.begin(), body.end());
    obus.push_back(std::move(obu));
  }
  return obus;
}

std::vector<Bytes> PacketizeH264Units(const std::vector<Bytes>& units, std::size_t max_payload) {
  std::vector<Bytes> out;
  for (const Bytes& unit : units) {
    for (Bytes& p : service::PacketizeH264(unit, max_payload)) out.push_back(std::move(p));
  }
  return out;
}

std::vector<Bytes> PacketizeAv1Obus(const std::vector<Bytes>& obus, std::size_t max_payload) {
  std::vector<Bytes> out;
  for (const Bytes& obu : obus) {
    for (Bytes& p : service::PacketizeAv1(obu, max_payload)) out.push_back(std::move(p));
  }
  return out;
}

std::size_t TotalBytes(const std::vector<Bytes>& chunks) {
  std::size_t n = 0;
  for (const Bytes& c : chunks) n += c.size();
  return n;
}

std::shared_ptr<const service::Clip> DemoClip() {
  // A failed attempt is kept too: later calls return the same null and do not try the encoders
  // again.
  static const std::shared_ptr<const service::Clip> clip = [] {
    std::string error;
    return service::MakeDemoClip(&error);
  }();
  return clip;
}

std::span<const std::uint8_t, service::kSrtpKeyMaterialBytes> BenchKey() {
  static const Bytes key = PseudoRandomBytes(service::kSrtpKeyMaterialBytes, 0xC0FFEE);
  return std::span<const std::uint8_t, service::kSrtpKeyMaterialBytes>(key.data(), key.size());
}

void AppendFrame(std::uint8_t channel, std::span<const std::uint8_t> packet, Bytes* wire) {
  std::uint8_t header[stream::InterleavedFrameHeader::kBytes];
  // The length field has 16 bits, so a packet must not exceed 65535 bytes.
  stream::InterleavedFrameHeader::Write(channel, static_cast<std::uint16_t>(packet.size()), header);
  wire->insert(wire->end(), header, header + sizeof header);
  wire->insert(wire->end(), packet.begin(), packet.end());
}

ISVCDecoder* OpenBareDecoder() {
  ISVCDecoder* decoder = nullptr;
  if (WelsCreateDecoder(&decoder) != 0 || decoder == nullptr) return nullptr;
  int trace = WELS_LOG_QUIET;
  decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace);
  SDecodingParam param{};
  param.uiTargetDqLayer = 255;
  param.eEcActiveIdc = ERROR_CON_SLICE_COPY;
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  decoder->Initialize(&param);
  return decoder;
}

void CloseBareDecoder(ISVCDecoder* decoder) {
  decoder->Uninitialize();
  WelsDestroyDecoder(decoder);
}

}  // namespace quorix::bench
