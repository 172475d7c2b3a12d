// Drives the reply path of a session attempt with arbitrary bytes: the framed reply reader, the
// status check, the "sdp" extraction and the description parser, then SRTP session creation
// from whatever the parse produced. The first byte picks where the input enters.
#include <srtp2/srtp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quiet_stdout.h"
#include "stream/media_setup.h"
#include "stream/session_description.h"
#include "stream/session_replies.h"

using namespace quorix::stream;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorix::fuzz::QuietStdout();
  srtp_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 3;
  const std::span<const std::uint8_t> input(data + 1, size - 1);

  std::vector<char> description(kDescriptionBufferSize);
  std::size_t length = 0;
  if (mode == 0) {
    // The bytes as they would arrive on the connection.
    std::size_t pos = 0;
    const ReceiveExactFunction receive = [&](std::uint8_t* buffer, std::size_t count) -> long {
      if (input.size() - pos < count) return 0;
      std::memcpy(buffer, input.data() + pos, count);
      pos += count;
      return static_cast<long>(count);
    };
    std::vector<std::uint8_t> reply(kReplyBufferSize);
    const long status = ReadReply(receive, reply);
    if (status <= 0) return 0;
    CheckStatusReply(std::span(reply).first(static_cast<std::size_t>(status)));
    const long n = ReadReply(receive, reply);
    if (n <= 0) return 0;
    if (ExtractDescription(std::span(reply).first(static_cast<std::size_t>(n)), description,
                           length) == DescriptionExtract::kNotJson) {
      return 0;
    }
  } else if (mode == 1) {
    CheckStatusReply(input);
    if (ExtractDescription(input, description, length) == DescriptionExtract::kNotJson) return 0;
  } else {
    length = input.size() < kDescriptionBufferSize - 1 ? input.size() : kDescriptionBufferSize - 1;
    std::memcpy(description.data(), input.data(), length);
  }

  SessionDescription parsed;
  if (ParseSessionDescription(std::string_view(description.data(), length), DescriptionSecrets{},
                              parsed) != DescriptionParse::kOk) {
    return 0;
  }
  if (parsed.media_count > kMaxMediaRecords || parsed.sequence_parameter_set.size > 252 ||
      parsed.picture_parameter_set.size > 252 || (parsed.mode != 0 && parsed.mode != 1)) {
    __builtin_trap();
  }
  StreamDescriptor audio, video;
  SetUpMedia(parsed, true, audio, video);
  return 0;
}
