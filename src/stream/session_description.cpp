/*
 * Reads the decrypted description line by line into a SessionDescription. Attribute lines fill the
 * media record opened by the latest m= line, and Finish afterwards derives the session-wide values
 * from the collected texts. Line order matters: a crypto line is decrypted at once with the stream
 * key known at that point, so the key line has to come before it. A malformed line is mostly
 * passed over and leaves defaults in place, whereas a failed decryption ends the parse.
 */
#include "stream/session_description.h"

#include <cstring>

#include "stream/base58.h"
#include "stream/base64.h"
#include "stream/crypto.h"
#include "stream/line_scanner.h"
#include "stream/md5_chain.h"

namespace quorix::stream {

namespace {

constexpr std::size_t kKeyIvSize = 16;

// Calls `visit` for every non-empty piece of `text` between any of the `separators`.
template <typename Visit>
void ForEachPiece(std::string_view text, std::string_view separators, Visit&& visit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find_first_of(separators, pos);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    // Empty pieces are skipped, so CR LF works as one line end. A visitor that returns false ends
    // the walk.
    if (stop > pos && !visit(text.substr(pos, stop - pos))) return;
    pos = stop + 1;
  }
}

bool StartsWith(std::string_view line, std::string_view prefix) {
  // substr clamps the length, so a line shorter than the prefix simply compares unequal.
  return line.substr(0, prefix.size()) == prefix;
}

std::string_view TextOf(const std::array<char, 256>& field) {
  // strlen needs a NUL within the 256 bytes, so whatever fills such a field has to leave room for
  // one.
  return {field.data(), std::strlen(field.data())};
}

class DescriptionParser {
 public:
  DescriptionParser(const DescriptionSecrets& secrets, SessionDescription& out)
      : secrets_(secrets), out_(out) {}

  DescriptionParse Run(std::string_view text) {
    // The description key is made before any line is read, because Crypto uses it as soon as a
    // crypto line turns up.
    if (!Md5HexChain(secrets_.passphrase, key_)) return DescriptionParse::kCryptoFailed;
    bool crypto_ok = true;
    ForEachPiece(text, "\r\n", [&](std::string_view line) {
      const LineResult r = Line(line);
      if (r == LineResult::kCryptoFailed) crypto_ok = false;
      // kStop ends the walk too but is no failure: Finish still runs and the records read so far
      // are kept.
      return r == LineResult::kNext;
    });
    if (!crypto_ok) return DescriptionParse::kCryptoFailed;
    Finish();
    return DescriptionParse::kOk;
  }

 private:
  enum class LineResult { kNext, kStop, kCryptoFailed };

  // The index stays valid before any m= line because it starts at 0 and only moves to a record
  // that was just counted.
  MediaRecord& current() { return out_.media[index_]; }

  LineResult Line(std::string_view line) {
    LineScanner s(line);
    std::string_view a, b, c, d;

    if (StartsWith(line, "a=key:")) {
      // The scanner takes the value up to the line end, and only the decoded bytes are copied, so
      // a shorter key leaves the remaining bytes of stream_key as they were.
      if (s.Literal("a=key:") && s.Until("\r\n", a)) {
        // An undecodable or oversized value leaves the key as it was.
        std::array<std::uint8_t, kStreamKeySize> decoded{};
        const long n = Base58Decode(secrets_.stream_key_alphabet, a, decoded);
        if (n > 0 && Base58Fits(n, decoded.size())) {
          std::memcpy(out_.stream_key.data(), decoded.data(), static_cast<std::size_t>(n));
        }
      }
    } else if (StartsWith(line, "a=type:")) {
      if (s.Literal("a=type:") && s.Word(a)) CopyCut(a, out_.session_type);
    } else if (StartsWith(line, "a=duration:")) {
      std::int64_t v = 0;
      if (s.Literal("a=duration:") && s.Integer(v)) {
        out_.has_duration = true;
        out_.duration_ms = v;
      }
    } else if (StartsWith(line, "a=presentation-timestamp-range:")) {
      if (s.Literal("a=presentation-timestamp-range:") && s.Word(a)) {
        CopyCut(a, out_.presentation_range);
      }
    } else if (StartsWith(line, "a=timestamp-range:")) {
      if (s.Literal("a=timestamp-range:") && s.Word(a)) CopyCut(a, out_.timestamp_range);
    } else if (StartsWith(line, "m=")) {
      if (s.Literal("m=") && s.Word(a) && s.Literal(" ") && s.Word(b) && s.Literal(" ") &&
          s.Word(c) && s.Literal(" ") && s.Word(d)) {
        // Reading stops altogether here, because the attributes after a surplus m= line would
        // otherwise overwrite the last record kept.
        if (out_.media_count == kMaxMediaRecords) return LineResult::kStop;
        index_ = out_.media_count++;
        MediaRecord& m = current();
        // A type other than video or audio keeps the record's default, yet the record still takes
        // a place so that its attributes stay with it.
        m.media_type = a == "video"   ? kMediaTypeVideo
                       : a == "audio" ? kMediaTypeAudio
                                      : m.media_type;
        m.port = LeadingInt32(b);
        CopyCut(c, m.protocol);
        m.payload_type = static_cast<std::uint8_t>(LeadingInt32(d) & 0xFF);
      }
    } else if (StartsWith(line, "a=orientation:")) {
      if (s.Literal("a=orientation:") && s.Word(a)) current().orientation = LeadingInt32(a);
    } else if (StartsWith(line, "a=rotate:")) {
      std::int32_t v = 0;
      if (s.Literal("a=rotate:") && s.Integer32(v)) current().rotation = v;
    } else if (StartsWith(line, "a=mirror-horizontal:")) {
      std::int32_t v = 0;
      // Only the value 1 sets the flag; no value clears it again.
      if (s.Literal("a=mirror-horizontal:") && s.Integer32(v) && v == 1) {
        current().mirror_horizontal = 1;
      }
    } else if (StartsWith(line, "a=mirror-vertical:")) {
      std::int32_t v = 0;
      if (s.Literal("a=mirror-vertical:") && s.Integer32(v) && v == 1) {
        current().mirror_vertical = 1;
      }
    } else if (StartsWith(line, "a=rtpmap:")) {
      Rtpmap(line);
    } else if (StartsWith(line, "a=fmtp:")) {
      if (s.Literal("a=fmtp:") && s.Word(a) && s.Literal(" ") && s.Until("\r\n", b)) {
        CopyCut(b, current().format_parameters);
      }
    } else if (StartsWith(line, "a=crypto:")) {
      if (s.Literal("a=crypto:") && s.Word(a) && s.Literal(" ") && s.Word(b) &&
          s.Literal(" inline:") && s.Until("\r\n", c)) {
        // Of all the lines, only this one can fail the whole description.
        if (!Crypto(b, c)) return LineResult::kCryptoFailed;
      }
    } else if (StartsWith(line, "a=num:")) {
      if (s.Literal("a=num:") && s.Word(a)) {
        // The index travels as the Base58 of its decimal text. A value that does not decode
        // leaves the index as it was.
        std::array<std::uint8_t, 256> decoded{};
        const long n = Base58Decode(secrets_.packet_index_alphabet, a, decoded);
        // For an index of 70000 the decoded bytes are the five characters "70000", which are then
        // read as a number.
        if (n > 0 && Base58Fits(n, decoded.size())) {
          current().initial_packet_index = LeadingInt64(std::string_view(
              reinterpret_cast<const char*>(decoded.data()), static_cast<std::size_t>(n)));
        }
      }
    } else if (StartsWith(line, "a=ssrc:")) {
      if (s.Literal("a=ssrc:") && s.Word(a)) current().ssrc = LeadingUint32(a);
    }
    return LineResult::kNext;
  }

  // Tries the form with channels first. "96 H264/90000" has no second slash, so that attempt fails
  // and the shorter form stores the name and 90000, leaving channels alone. The payload type is
  // scanned but not compared: the line belongs to the current record.
  void Rtpmap(std::string_view line) {
    std::string_view pt, name, clock, channels;
    LineScanner four(line);
    if (four.Literal("a=rtpmap:") && four.Word(pt) && four.Literal(" ") && four.Until("/", name) &&
        four.Literal("/") && four.Until("/", clock) && four.Literal("/") &&
        four.Until("\n", channels)) {
      CopyCut(name, current().encoding_name);
      current().clock_rate = LeadingInt32(clock);
      current().channels = LeadingInt32(channels);
      return;
    }
    // A fresh scanner is needed because the first attempt has already consumed part of the line.
    LineScanner three(line);
    if (three.Literal("a=rtpmap:") && three.Word(pt) && three.Literal(" ") &&
        three.Until("/", name) && three.Literal("/") && three.Until("\n", clock)) {
      CopyCut(name, current().encoding_name);
      current().clock_rate = LeadingInt32(clock);
    }
  }

  // Decodes the inline key (Base64 up to "=" or "|"), decrypts it with the description key and
  // the stream key's first 16 bytes as IV, and keeps the first 30 bytes. Fewer decoded bytes
  // leave the rest of the key material zero; SRTP then rejects the packets.
  bool Crypto(std::string_view suite, std::string_view inline_key) {
    std::array<std::uint8_t, 256> decoded{};
    const long n = Base64Decode(inline_key, decoded);
    if (n < 0) return true;  // cannot happen for a 255-character field; nothing to keep
    const std::span<std::uint8_t> data(decoded.data(), static_cast<std::size_t>(n));
    // The hex characters themselves serve as the 32 key bytes; they are not converted to the
    // values they spell.
    const std::span<const std::uint8_t> key(reinterpret_cast<const std::uint8_t*>(key_.data()),
                                            kAes256KeySize);
    // Decryption overwrites `decoded`, and the record is written only after it succeeds, so a
    // failure stores neither suite nor key.
    if (!Aes256GcmDecryptInPlace(key, std::span(out_.stream_key).first(kKeyIvSize), data)) {
      return false;
    }
    MediaRecord& m = current();
    CopyCut(suite, m.crypto_suite);
    // The copy has a fixed length whatever was decoded; the zero-filled 256-byte array keeps it
    // within bounds for a short key.
    std::memcpy(m.key_material.data(), decoded.data(), m.key_material.size());
    return true;
  }

  // Runs after the last line because a video record's attributes follow its m= line and are
  // complete only then.
  void Finish() {
    // Any other session type, including a missing one, counts as live.
    out_.mode = TextOf(out_.session_type) == "playback" ? kSessionModePlayback : kSessionModeLive;

    LineScanner p(TextOf(out_.presentation_range));
    // Each chain stops at the first mismatch and keeps what it has read: "100/250" sets audio 100
    // and video 250, while "100" sets audio only.
    if (p.Integer(out_.audio_presentation_start) && p.Literal("/")) {
      p.Integer(out_.video_presentation_start);
    }
    LineScanner t(TextOf(out_.timestamp_range));
    // The order is audio/video starts, then audio/video ends: "10/12-70/72" gives audio 10 to 70
    // and video 12 to 72.
    if (t.Integer(out_.audio_range_start) && t.Literal("/") && t.Integer(out_.video_range_start) &&
        t.Literal("-") && t.Integer(out_.audio_range_end) && t.Literal("/")) {
      t.Integer(out_.video_range_end);
    }

    for (std::size_t i = 0; i < out_.media_count; ++i) {
      const MediaRecord& m = out_.media[i];
      // There is no early exit, so with several video records the last one decides orientation,
      // rotation and mirroring.
      if (m.media_type != kMediaTypeVideo) continue;
      out_.has_video = true;
      out_.orientation = m.orientation;
      out_.rotation = m.rotation;
      out_.mirror_horizontal = m.mirror_horizontal;
      out_.mirror_vertical = m.mirror_vertical;
      ParameterSets(TextOf(m.format_parameters));
    }
  }

  void ParameterSets(std::string_view format_parameters) {
    static constexpr std::string_view kName = "sprop-parameter-sets";
    ForEachPiece(format_parameters, ";", [&](std::string_view piece) {
      LineScanner s(piece);
      std::string_view name, value;
      // The name ends at the first "=", so the padding at the end of a Base64 value stays in the
      // value. Returning true here moves on to the next parameter.
      if (!(s.Until("=", name) && s.Literal("=") && s.Until("\n", value))) return true;
      // A blank (or anything else) may precede the name, but nothing may follow it.
      const std::size_t at = name.find(kName);
      // In "packetization-mode=1; sprop-parameter-sets=..." the second name begins with a blank:
      // it is found at position 1 and the rest matches exactly.
      if (at == std::string_view::npos || name.substr(at) != kName) return true;
      LineScanner v(value);
      std::string_view sps, pps;
      if (!v.Until(",", sps)) return true;
      StoreParameterSet(sps, out_.sequence_parameter_set);
      if (v.Literal(",") && v.Word(pps)) StoreParameterSet(pps, out_.picture_parameter_set);
      return true;
    });
  }

  // Stores the set behind a four-byte Annex B start code, so 10 decoded bytes give a size of 14.
  // The start code stays in the slot even when the set is dropped, so readers must go by `size`.
  static void StoreParameterSet(std::string_view base64, ParameterSetSlot& slot) {
    static constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};
    std::memcpy(slot.bytes.data(), kStartCode, sizeof kStartCode);
    const long n = Base64Decode(base64, std::span(slot.bytes).subspan(sizeof kStartCode));
    // A set too large for its slot is dropped rather than cut: a cut set would mislead the
    // decoder.
    slot.size = n < 0 ? 0 : sizeof kStartCode + static_cast<std::size_t>(n);
  }

  const DescriptionSecrets& secrets_;
  SessionDescription& out_;
  // Filled once by Run and only read after that.
  Md5HexKey key_{};
  std::size_t index_ = 0;  // attributes before the first m= line belong to record 0
};

}  // namespace

// Resets `out` before anything else, so values from an earlier description cannot survive into
// this one. After a result other than kOk it may be partly filled and is not to be applied.
DescriptionParse ParseSessionDescription(std::string_view text, const DescriptionSecrets& secrets,
                                         SessionDescription& out) {
  out = SessionDescription{};
  // The cut comes before the length check, so a zero-padded buffer is measured by its text alone.
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  if (text.size() > kMaxDescriptionText) return DescriptionParse::kTooLong;
  return DescriptionParser(secrets, out).Run(text);
}

}  // namespace quorix::stream
