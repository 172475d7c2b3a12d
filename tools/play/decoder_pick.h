// Which decoder quorix-play plays a stream with: the one the user named, or by default one the
// decoder list offers for the stream's codec, the software one first (it needs no GPU and is the
// one every machine has). Pure: no player involved.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorix::play {

// One entry of the decoder list, as the library describes it.
struct ListedDecoder {
  std::string name;   // e.g. "OpenH264", "DAV1D_AV1"
  std::string codec;  // "AVC" or "AV1"
  bool hardware = false;
};

struct DecoderPick {
  std::string decoder;  // the name to play with; empty with an error, or for a stream without video
  std::string error;    // one line for the user when nothing can decode the stream
};

// The decoder to start with, before the stream's codec is known: `chosen` when given, otherwise
// the listed software H.264 decoder (most streams are H.264), otherwise none.
std::string InitialDecoder(const std::vector<ListedDecoder>& listed, std::string_view chosen);

// `stream_codec` is the codec name the statistics report for the stream's video ("H.264",
// "AV1"; a note in parentheses after it is ignored; empty: no video). `chosen` is the user's
// --decoder (empty when not given).
DecoderPick PickDecoder(const std::vector<ListedDecoder>& listed, std::string_view stream_codec,
                        std::string_view chosen);

}  // namespace quorix::play
