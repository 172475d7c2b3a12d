/*
 * Walks the decoder list in order to settle on a name: InitialDecoder gives one before the codec
 * is known, and PickDecoder then tests the user's choice against the stream's codec or finds the
 * first fitting entry.
 */
#include "decoder_pick.h"

namespace quorix::play {

namespace {

// The list names H.264 "AVC"; the statistics say "H.264".
std::string ListCodecOf(std::string_view stream_codec) {
  if (stream_codec == "H.264") return "AVC";
  return std::string(stream_codec);
}

// "AV1 (note)" becomes "AV1"; the result points into the caller's characters and must not outlive
// them.
std::string_view WithoutNote(std::string_view codec) {
  const std::size_t note = codec.find(" (");
  return note == std::string_view::npos ? codec : codec.substr(0, note);
}

// Exact match, first entry wins; the pointer is into `listed`, so it lasts only while that vector
// is unchanged.
const ListedDecoder* Find(const std::vector<ListedDecoder>& listed, std::string_view name) {
  for (const ListedDecoder& entry : listed) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string InitialDecoder(const std::vector<ListedDecoder>& listed, std::string_view chosen) {
  // Not looked up in the list here; PickDecoder reports an unknown name once the stream has video.
  if (!chosen.empty()) return std::string(chosen);
  for (const ListedDecoder& entry : listed) {
    if (entry.codec == "AVC" && !entry.hardware) return entry.name;
  }
  return {};
}

DecoderPick PickDecoder(const std::vector<ListedDecoder>& listed, std::string_view stream_codec,
                        std::string_view chosen) {
  const std::string_view codec = WithoutNote(stream_codec);
  if (codec.empty()) return {std::string(chosen), {}};  // sound only: any choice will do
  const std::string wanted = ListCodecOf(codec);
  if (!chosen.empty()) {
    const ListedDecoder* entry = Find(listed, chosen);
    if (entry == nullptr) {
      return {{},
              "decoder " + std::string(chosen) + " is not available here (see --list-decoders)"};
    }
    if (entry->codec != wanted) {
      return {{},
              "the stream is " + std::string(codec) + " video, which decoder " +
                  std::string(chosen) + " (" + entry->codec +
                  ") cannot decode (see --list-decoders)"};
    }
    return {std::string(chosen), {}};
  }
  // The first hardware match is only remembered, since a software entry later in the list still
  // wins by returning at once.
  const ListedDecoder* any = nullptr;
  for (const ListedDecoder& entry : listed) {
    if (entry.codec != wanted) continue;
    if (!entry.hardware) return {entry.name, {}};
    if (any == nullptr) any = &entry;
  }
  if (any != nullptr) return {any->name, {}};
  return {{},
          "no decoder here decodes the stream's " + std::string(codec) +
              " video (see --list-decoders)"};
}

}  // namespace quorix::play
