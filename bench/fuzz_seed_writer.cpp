// quorix_fuzz_seeds: writes the seed corpora of the fuzz targets from real material, through the
// same service code that produces it on the wire: clips (ffmpeg-encoded files handed over on the
// command line) packetised and framed by the service's packetiser and sender, the service's
// description builder and replies, and the player's own request builder.
//
//   quorix_fuzz_seeds OUT_DIR --h264 A.h264 [--h264 B.h264 ...] --av1 C.obu [...] --opus D.ogg
//
// Writes OUT_DIR/<target>/<seed> for every target; existing seeds of the same name are replaced.
// Output is deterministic for given clips (fixed keys, SSRCs and stream keys), so regenerating
// from the same clips changes nothing. Each media seed is cut at a unit boundary after
// kMediaSeedBudget bytes, so the committed corpus stays small.
//
// The depacketiser targets take frames without SRTP (their harness does not unprotect), so the
// captures use the service's plain form (SrtpSender::WritePlain), which is what the service
// sends for a video section with an unprotected suite.
#include <srtp2/srtp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "clip.h"
#include "description_builder.h"
#include "media_timeline.h"
#include "obu_reader.h"
#include "quorix_build_settings.h"
#include "rtp_packetizer.h"
#include "service_config.h"
#include "srtp_sender.h"
#include "stream/av1_depacketizer.h"
#include "stream/base58.h"
#include "stream/h264_depacketizer.h"
#include "stream/interleaved_frame_header.h"
#include "stream/request_payload.h"
#include "stream/rtp_packet_rebuilder.h"
#include "stream/session_description.h"
#include "stream/session_request.h"

namespace fs = std::filesystem;
using quorix::bench::Bytes;
using namespace quorix;

namespace {

constexpr std::size_t kMediaSeedBytes = 6 * 1024;  // budget per media capture, bytes
constexpr std::int64_t kWindowMs = 2000;

// Collects the outcome of the whole run. A failure clears ok for good but stops nothing: the
// remaining seeds are still written, and main turns ok into the exit status.
struct Writer {
  fs::path root;
  int written = 0;
  bool ok = true;

  void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
    const fs::path dir = root / target;
    std::error_code ec;
    // The error code is not looked at here: without the directory the open below fails, and the
    // stream test after the write reports it.
    fs::create_directories(dir, ec);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
      ok = false;
      return;
    }
    ++written;
  }
  // For text seeds. A prefix of 0 or more goes in front of the text as one byte, which the fuzz
  // target reads as a selector; the default of -1 adds nothing, as the Base64 seeds need.
  void Write(const std::string& target, const std::string& name, std::string_view text,
             int prefix = -1) {
    Bytes bytes;
    if (prefix >= 0) bytes.push_back(static_cast<std::uint8_t>(prefix));
    bytes.insert(bytes.end(), text.begin(), text.end());
    Write(target, name, bytes);
  }
};

// Puts a 32-bit big-endian length in front of the text, as the replies in a connection seed carry
// it: 300 characters start with the bytes 00 00 01 2C. The length does not count its own four
// bytes.
Bytes Framed(std::string_view text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  Bytes out{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// Seed names start with this: "clips/a.h264" gives "a". Files given under the same flag need
// different stems, or the later one replaces the seeds of the earlier.
std::string Stem(const std::string& path) { return fs::path(path).stem().string(); }

// The frames a connection would carry for the first units of `clip`, in the service's order,
// cut after the unit that passes kMediaSeedBytes.
Bytes Capture(const std::shared_ptr<const service::Clip>& clip, std::size_t max_payload) {
  auto sender =
      service::SrtpSender::Create(quorix::bench::BenchKey(), quorix::bench::kBenchSsrc,
                                  service::kVideoTagBytes, quorix::bench::kBenchInitialIndex);
  if (!sender) return {};
  service::MediaTimeline timeline = service::MediaTimeline::Window(clip, 0, kWindowMs, kWindowMs);
  const int video_channel = service::VideoChannel(*clip);
  const int audio_channel = service::AudioChannel(*clip);
  Bytes wire;
  Bytes packet(8192);
  // The size is tested only between timeline items, so an item once begun is written whole: at
  // 6000 bytes another one is still taken, and the capture ends somewhat above 6144. A clip that
  // runs out first gives a shorter capture.
  while (wire.size() < kMediaSeedBytes) {
    std::optional<service::TimelineItem> item = timeline.Next();
    if (!item) break;
    std::vector<Bytes> payloads;
    std::vector<bool> markers;
    if (item->video) {
      for (std::size_t u = 0; u < item->units->size(); ++u) {
        const Bytes& unit = (*item->units)[u];
        std::vector<Bytes> p = clip->codec == service::VideoCodec::kH264
                                   ? service::PacketizeH264(unit, max_payload)
                                   : service::PacketizeAv1(unit, max_payload);
        for (std::size_t i = 0; i < p.size(); ++i) {
          // The RTP marker ends an access unit, so it goes on the last payload of the last unit
          // only. Two units of one and three payloads give false, false, false, true.
          markers.push_back(u + 1 == item->units->size() && i + 1 == p.size());
          payloads.push_back(std::move(p[i]));
        }
      }
    } else {
      payloads.push_back(*item->audio);
      markers.push_back(false);
    }
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      const std::uint8_t pt = item->video ? service::kVideoPayloadType : service::kAudioPayloadType;
      const std::size_t n =
          sender->WritePlain(markers[i], pt, item->rtp_timestamp, payloads[i], packet);
      // Nothing was written for this payload, so no frame is added; the rest of the item still
      // goes out.
      if (n == 0) continue;
      quorix::bench::AppendFrame(
          static_cast<std::uint8_t>(item->video ? video_channel : audio_channel),
          std::span(packet).first(n), &wire);
    }
  }
  return wire;
}

// A seed that the player would not take as media is no seed: each capture is played back
// through the player's frame parser, rebuilder and depacketiser and must yield units.
template <typename Depacketizer>
std::size_t UnitsIn(const Bytes& wire) {
  // The sink only counts, and its key-frame flag reads as set, so units are counted from the start
  // of the capture without waiting for a key frame.
  quorix::bench::CountingSink sink;
  Depacketizer depacketizer(&sink);
  stream::RtpPacketRebuilder rebuilder;
  std::span<const std::uint8_t> in(wire);
  while (in.size() >= stream::InterleavedFrameHeader::kBytes) {
    auto header =
        stream::InterleavedFrameHeader::Parse(in.first<stream::InterleavedFrameHeader::kBytes>());
    // A bad header or a length beyond the remaining bytes rejects the whole capture, even if units
    // were already counted. With 100 bytes left after the header, a length of 101 returns 0.
    if (!header || in.size() - stream::InterleavedFrameHeader::kBytes < header->length) return 0;
    in = in.subspan(stream::InterleavedFrameHeader::kBytes);
    // Every frame goes through the rebuilder, whatever its channel; the channel is tested only
    // afterwards, so that audio never reaches the depacketiser here.
    auto rebuilt = rebuilder.Rebuild(in.first(header->length), service::kVideoPayloadType, 0);
    in = in.subspan(header->length);
    if (!rebuilt || header->channel != 0) continue;
    // The first 12 bytes are the fixed RTP header; the depacketiser takes the payload alone, with
    // the timestamp handed over separately.
    depacketizer.Push({rebuilt->data + 12, rebuilt->size - 12}, rebuilt->rtp_timestamp);
  }
  return sink.units();
}

// Gives up to two seeds per clip, each checked before it is written. The clip's codec picks the
// depacketiser for the check, so target has to name the fuzz target of the same codec.
void WriteDepacketizerSeeds(Writer& w, const std::string& target, const std::string& stem,
                            const std::shared_ptr<const service::Clip>& clip) {
  // The smaller limit makes the packetiser split units that fit whole into the larger one: a
  // 1000-byte unit can travel as one payload at 1200 but not at 300. The corpus thus holds both
  // forms.
  for (std::size_t payload : {1200, 300}) {
    const Bytes wire = Capture(clip, payload);
    const std::size_t units = clip->codec == service::VideoCodec::kH264
                                  ? UnitsIn<stream::H264Depacketizer>(wire)
                                  : UnitsIn<stream::Av1Depacketizer>(wire);
    if (units == 0) {
      std::fprintf(stderr, "%s: the capture yields no units\n", stem.c_str());
      w.ok = false;
      continue;
    }
    w.Write(target, stem + "_payload" + std::to_string(payload), wire);
  }
}

// The same parameter set is written in three shapes: behind a start code, as a bare NAL unit, and
// without its one-byte NAL header. The early return for an empty set also keeps the begin() + 1
// below within range.
void WriteSpsSeeds(Writer& w, const std::string& stem, const service::Clip& clip) {
  if (clip.sps.empty()) return;
  Bytes with_start_code{0, 0, 0, 1};
  with_start_code.insert(with_start_code.end(), clip.sps.begin(), clip.sps.end());
  w.Write("fuzz_sps_size", stem + "_sps_start_code", with_start_code);
  w.Write("fuzz_sps_size", stem + "_sps_nal", clip.sps);
  w.Write("fuzz_sps_size", stem + "_sps_rbsp", Bytes(clip.sps.begin() + 1, clip.sps.end()));
}

void WriteSequenceHeaderSeeds(Writer& w, const std::string& stem, const service::Clip& clip) {
  if (clip.video.empty()) return;
  const std::vector<Bytes>& first = clip.video.front();  // temporal delimiter, sequence header, ...
  Bytes temporal_unit, after_delimiter;
  for (std::size_t i = 0; i < first.size(); ++i) {
    temporal_unit.insert(temporal_unit.end(), first[i].begin(), first[i].end());
    // Leaves out only a temporal delimiter (OBU type 2) in first place. If the unit opens with
    // something else, both buffers end up the same.
    if (i > 0 || service::ObuType(first[i]) != 2) {
      after_delimiter.insert(after_delimiter.end(), first[i].begin(), first[i].end());
    }
  }
  // The cut counts bytes and ignores OBU boundaries, so the last OBU in these two seeds may be
  // incomplete.
  constexpr std::size_t kCut = 1024;
  if (temporal_unit.size() > kCut) temporal_unit.resize(kCut);
  if (after_delimiter.size() > kCut) after_delimiter.resize(kCut);
  w.Write("fuzz_av1_sequence_header", stem + "_temporal_unit_start", temporal_unit);
  w.Write("fuzz_av1_sequence_header", stem + "_sequence_header_first", after_delimiter);
  for (const Bytes& obu : first) {
    // Type 1 is the sequence header. It needs at least a header byte and a size byte to be taken
    // apart below, and the break at the end of the loop body stops after the first one that
    // qualifies.
    if (service::ObuType(obu) != 1 || obu.size() < 2) continue;
    w.Write("fuzz_av1_sequence_header", stem + "_sequence_header_only", obu);
    // The same OBU without its size field: it then runs to the end of the input.
    std::size_t size_bytes = 0;
    const std::size_t header_bytes = (obu[0] & 0x04) ? 2 : 1;  // extension flag
    // Measures the LEB128 size field, in which a set high bit means another byte follows. A
    // payload of 200 is coded C8 01: the loop counts C8, and the increment after it counts the
    // closing 01. This relies on the OBU having a size field; its flag is not tested.
    while (header_bytes + size_bytes < obu.size() && (obu[header_bytes + size_bytes] & 0x80))
      ++size_bytes;
    ++size_bytes;
    Bytes bare(obu.begin(), obu.begin() + static_cast<std::ptrdiff_t>(header_bytes));
    // Clears has_size_field to match the bytes left out: a header of 0x0A becomes 0x08. With the
    // flag still set, a reader would take the first payload byte for the size.
    bare[0] &= static_cast<std::uint8_t>(~0x02);
    bare.insert(bare.end(), obu.begin() + static_cast<std::ptrdiff_t>(header_bytes + size_bytes),
                obu.end());
    w.Write("fuzz_av1_sequence_header", stem + "_sequence_header_no_size_field", bare);
    break;
  }
}

// Fills in the inputs of one description. The result holds pointers to clip and entry, so both
// must outlive the BuildDescription call it is passed to.
service::DescriptionInputs Inputs(const service::Clip& clip, const service::MediaEntry& entry,
                                  bool playback, const service::TimelineRanges& ranges) {
  service::DescriptionInputs d;
  d.playback = playback;
  d.duration_ms = entry.duration_ms;
  d.entry = &entry;
  d.clip = &clip;
  // Each key has its own fixed seed, so the stream, video and audio keys differ from one another
  // yet are the same on every run.
  const Bytes stream_key = quorix::bench::PseudoRandomBytes(service::kStreamKeyBytes, 0x5151);
  std::copy(stream_key.begin(), stream_key.end(), d.stream_key.begin());
  const Bytes video_key = quorix::bench::PseudoRandomBytes(service::kSrtpKeyMaterialBytes, 0x7171);
  const Bytes audio_key = quorix::bench::PseudoRandomBytes(service::kSrtpKeyMaterialBytes, 0x8181);
  std::copy(video_key.begin(), video_key.end(), d.video.key.begin());
  std::copy(audio_key.begin(), audio_key.end(), d.audio.key.begin());
  d.video.ssrc = 0x1A2B3C4D;
  d.audio.ssrc = 0x1A2B3C4C;
  d.video.initial_packet_index = 65530;  // rolls over within the first packets
  d.audio.initial_packet_index = 123456789;
  d.ranges = ranges;
  d.video_suite = entry.video_suite;
  return d;
}

// Pulls "inline:<base64>" and "sprop-parameter-sets=<a>,<b>" values out of a description.
std::vector<std::string> Base64Values(const std::string& sdp) {
  std::vector<std::string> out;
  // Each round moves past the 7 characters of "inline:" before it copies, so the next search
  // starts inside the value just taken and cannot find the same one again. A value with no line
  // end after it runs to the end of the text, since substr clamps the count.
  for (std::size_t at = 0; (at = sdp.find("inline:", at)) != std::string::npos;) {
    at += 7;
    out.push_back(sdp.substr(at, sdp.find("\r\n", at) - at));
  }
  const std::size_t sprop = sdp.find("sprop-parameter-sets=");
  if (sprop != std::string::npos) {
    // 21 is the length of "sprop-parameter-sets=". Only the first occurrence is read; without a
    // comma the whole value is returned as a single entry.
    const std::size_t begin = sprop + 21;
    const std::string sets = sdp.substr(begin, sdp.find("\r\n", begin) - begin);
    const std::size_t comma = sets.find(',');
    out.push_back(sets.substr(0, comma));
    if (comma != std::string::npos) out.push_back(sets.substr(comma + 1));
  }
  return out;
}

// Builds each description, checks it with the player's parser, then writes it in three forms and
// its Base64 values as seeds of another target. h264 must not be null; av1 and audio_only may be,
// and then their descriptions are left out.
void WriteDescriptionSeeds(Writer& w, const std::shared_ptr<const service::Clip>& h264,
                           const std::shared_ptr<const service::Clip>& av1,
                           const std::shared_ptr<const service::Clip>& audio_only) {
  const service::DescriptionSecrets secrets = service::DescriptionSecrets::BuildTime();
  const std::string target = "fuzz_session_description";
  service::MediaEntry live;
  live.id = "demo";
  live.orientation = 1;
  service::MediaEntry rotated = live;
  rotated.rotate = 90;
  rotated.mirror_horizontal = 1;
  service::MediaEntry recording;
  recording.id = "demo-recording";
  recording.duration_ms = 20500;
  service::MediaEntry plain = live;
  plain.video_suite = "AES_CM_128_NULL_AUTH";

  // The keys become part of the seed names, and the ordered map fixes the order in which seeds are
  // written.
  std::map<std::string, std::string> sdps;
  const service::TimelineRanges none{};
  sdps["live_h264_opus"] = service::BuildDescription(Inputs(*h264, live, false, none), secrets);
  sdps["live_h264_rotated"] =
      service::BuildDescription(Inputs(*h264, rotated, false, none), secrets);
  sdps["live_h264_plain_suite"] =
      service::BuildDescription(Inputs(*h264, plain, false, none), secrets);
  // The only description with playback set and with ranges. The last argument of Window, 20500,
  // equals the recording's duration_ms, so the two have to be changed together.
  sdps["playback_h264_opus"] = service::BuildDescription(
      Inputs(*h264, recording, true,
             service::MediaTimeline::Window(h264, 4000, 12000, 20500).ranges()),
      secrets);
  if (av1) sdps["live_av1"] = service::BuildDescription(Inputs(*av1, live, false, none), secrets);
  if (audio_only) {
    sdps["live_audio_only"] =
        service::BuildDescription(Inputs(*audio_only, live, false, none), secrets);
  }

  for (const auto& [name, sdp] : sdps) {
    if (sdp.empty()) {
      std::fprintf(stderr, "description %s could not be built\n", name.c_str());
      w.ok = false;
      continue;
    }
    // The player's own parser must accept what the seed carries, or the seed teaches nothing.
    stream::SessionDescription parsed;
    if (stream::ParseSessionDescription(sdp, stream::DescriptionSecrets{}, parsed) !=
            stream::DescriptionParse::kOk ||
        parsed.media_count == 0) {
      std::fprintf(stderr, "description %s is not one the player parses\n", name.c_str());
      w.ok = false;
      continue;
    }
    // Entry byte: 0 the connection's bytes, 1 the description reply, 2 the description text.
    const std::string reply = service::DescriptionReplyJson(sdp);
    // The selector byte comes first, then the status reply and the description reply, each with
    // its own length. Replies of 20 and 300 bytes make 1 + 24 + 304 = 329 bytes.
    Bytes connection{0};
    const Bytes status = Framed(service::StatusReplyJson());
    const Bytes description = Framed(reply);
    connection.insert(connection.end(), status.begin(), status.end());
    connection.insert(connection.end(), description.begin(), description.end());
    w.Write(target, "connection_" + name, connection);
    w.Write(target, "reply_" + name, reply, 1);
    w.Write(target, "text_" + name, sdp, 2);
    int i = 0;
    // Numbers follow the order of Base64Values: the inline keys from 0, then the parameter sets.
    for (const std::string& value : Base64Values(sdp)) {
      w.Write("fuzz_base64_decode", name + "_" + std::to_string(i++), value);
    }
  }
  // A connection on which the first framed reply is an error and no description follows.
  Bytes refused{0};
  const Bytes error = Framed(service::ErrorReplyJson(401, "authentication refused"));
  refused.insert(refused.end(), error.begin(), error.end());
  w.Write(target, "connection_error_reply", refused);
  w.Write(target, "reply_error", service::ErrorReplyJson(503, "no media for this stream"), 1);
}

void WriteBase58Seeds(Writer& w) {
  const std::string target = "fuzz_base58_decode";
  // The fuzz target picks its alphabet with the first byte: 0 the request alphabet's default,
  // 1 the packet index alphabet's default.
  stream::PayloadFields fields;
  fields.operating_system_name = "Debian GNU/Linux 12 (bookworm)";
  fields.operating_system_version = "6.1.0-18-amd64";
  fields.device_id = "4f1c2a9e7b3d4e5f8a6b7c8d9e0f1a2b";
  fields.secret_key = "demo-secret";
  fields.stream_id = "demo";
  fields.timestamp_ms = 1797638400000;
  std::vector<char> buffer(stream::kPayloadBufferSize);
  const std::size_t n = stream::FormatPayload(fields, buffer);
  stream::SessionRequest request;
  // The tests run left to right, so the cipher key is derived before Build is called, and Build
  // sees only the n characters that FormatPayload wrote. Any failure returns here, which leaves
  // out the packet index and leading-zero seeds as well.
  if (n == 0 || !request.DeriveCipherKey() ||
      request.Build({buffer.data(), n}, "demo-key") != stream::RequestStatus::kReady) {
    std::fprintf(stderr, "request could not be built\n");
    w.ok = false;
    return;
  }
  w.Write(target, "request_payload", request.encoded_payload(), 0);
  w.Write(target, "request_signature", request.signature(), 0);
  // Shared by the encodings below, each overwriting the last. Write takes it as a C string, so it
  // relies on the encoder putting a zero byte after the text.
  char text[64];
  // The index is encoded as its decimal digits, not as a binary number: "65530" is five bytes of
  // ASCII. The first two values are the initial indices used in Inputs; the third is 2^48 - 1, the
  // largest SRTP packet index.
  for (const char* index : {"65530", "123456789", "281474976710655"}) {
    const std::string_view digits(index);
    if (stream::Base58Encode({reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()},
                             settings::kPacketIndexAlphabet, text) > 0) {
      w.Write(target, std::string("packet_index_") + index, text, 1);
    }
  }
  // Leading zero bytes add nothing to the number that Base58 converts, so a codec has to account
  // for them separately. This seed has three of them before the first nonzero byte.
  const std::uint8_t zeros[] = {0, 0, 0, 1, 2, 3, 0xFF};
  if (stream::Base58Encode(zeros, settings::kRequestAlphabet, text) > 0) {
    w.Write(target, "leading_zero_bytes", text, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR --h264 FILE... --av1 FILE... --opus FILE\n", argv[0]);
    return 2;
  }
  std::vector<std::string> h264_files, av1_files;
  std::string opus_file;
  // Arguments are read as pairs of flag and value, so every file needs its own flag. A last flag
  // without a value is not looked at, and a repeated --opus keeps the last file.
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--h264")
      h264_files.push_back(argv[i + 1]);
    else if (flag == "--av1")
      av1_files.push_back(argv[i + 1]);
    else if (flag == "--opus")
      opus_file = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  if (h264_files.empty() || av1_files.empty() || opus_file.empty()) {
    std::fprintf(stderr, "need at least one --h264, one --av1 and --opus\n");
    return 2;
  }
  // libsrtp has to be initialised before any session is created, so this comes before the first
  // Capture, which makes an SrtpSender.
  if (srtp_init() != srtp_err_status_ok) return 1;

  Writer w{argv[1]};
  std::string error;
  // Either path may be empty to load a clip without that kind of media. A failure is printed and
  // clears w.ok, but the null clip is returned so that the caller can go on with the next file.
  auto load = [&](const std::string& video, const std::string& audio) {
    auto clip = service::LoadClip(video, audio, 25, &error);
    if (!clip) {
      std::fprintf(stderr, "%s: %s\n", video.empty() ? audio.c_str() : video.c_str(),
                   error.c_str());
      w.ok = false;
    }
    return clip;
  };

  std::shared_ptr<const service::Clip> first_h264, first_av1;
  for (const std::string& file : h264_files) {
    auto clip = load(file, "");
    if (!clip) continue;
    // The first usable file is loaded a second time, now with the audio, for the mixed capture and
    // the descriptions. The clip without audio stays in use for the depacketiser seeds. Should
    // this load fail, the next file gets a try.
    if (!first_h264) first_h264 = load(file, opus_file);
    WriteDepacketizerSeeds(w, "fuzz_h264_depacketizer", Stem(file), clip);
    WriteSpsSeeds(w, Stem(file), *clip);
  }
  if (first_h264) {
    // A capture with the audio frames interleaved as the service sends them: the harness hands
    // every channel to the depacketiser, as a receiver that mislabelled channels would.
    w.Write("fuzz_h264_depacketizer", "with_audio_payload1200", Capture(first_h264, 1200));
  }
  for (const std::string& file : av1_files) {
    auto clip = load(file, "");
    if (!clip) continue;
    if (!first_av1) first_av1 = clip;
    WriteDepacketizerSeeds(w, "fuzz_av1_depacketizer", Stem(file), clip);
    WriteSequenceHeaderSeeds(w, Stem(file), *clip);
  }
  // The descriptions need an H.264 clip, so without one they are all skipped, the AV1 and
  // audio-only ones included. A failed audio load passes null, which drops just the audio-only
  // description.
  if (first_h264) WriteDescriptionSeeds(w, first_h264, first_av1, load("", opus_file));
  WriteBase58Seeds(w);
  std::printf("%d seeds written under %s\n", w.written, argv[1]);
  // Status 1 means at least one load, check or write failed, even though other seeds may have been
  // written; 2 is kept for wrong arguments.
  return w.ok ? 0 : 1;
}
