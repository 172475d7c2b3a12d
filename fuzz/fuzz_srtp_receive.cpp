// libFuzzer: the SRTP receive step as reception runs it. Payloads from the input are protected
// with the session's key and then received, some with a byte flipped, some sent twice, some
// replaced by raw input bytes; the receive session must take exactly the intact first copies,
// refuse the rest without reading or writing outside the packet, and the run of refusals must
// end the session exactly when the limit is reached.
#include <fuzzer/FuzzedDataProvider.h>
#include <srtp2/srtp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quiet_stdout.h"
#include "stream/srtp_receive_session.h"
#include "stream/srtp_unprotect_step.h"

using namespace quorix::stream;

namespace {

constexpr std::uint32_t kSsrc = 0x1234ABCD;

SrtpKeyMaterial Key() {
  SrtpKeyMaterial key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(7 * i + 1);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorix::fuzz::QuietStdout();
  srtp_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const SrtpMediaKind kind = in.ConsumeBool() ? SrtpMediaKind::kVideo : SrtpMediaKind::kAudio;
  const std::int64_t initial_index = in.ConsumeIntegralInRange<std::int64_t>(0, kSrtpMaxPacketIndex);
  const SrtpKeyMaterial key = Key();

  SrtpReceiveSession receiver;
  if (!receiver.Create(kind, kSsrc, key, initial_index)) __builtin_trap();
  srtp_policy_t policy;
  FillSrtpReceivePolicy(kind, kSsrc, key, policy);
  srtp_t sender = nullptr;
  if (srtp_create(&sender, &policy) != srtp_err_status_ok) __builtin_trap();
  srtp_set_stream_roc(sender, kSsrc, static_cast<std::uint32_t>(initial_index >> 16));

  UnprotectFailureRun run;
  std::uint16_t sequence = static_cast<std::uint16_t>(initial_index & 0xFFFF);
  std::vector<std::uint8_t> last_sent;  // intact, as protected
  bool last_accepted = false;
  for (int packets = 0; packets < 64 && in.remaining_bytes() > 0; ++packets) {
    const int what = in.ConsumeIntegralInRange<int>(0, 3);  // intact, flipped, the last again, raw
    std::vector<std::uint8_t> packet;
    bool must_pass = false;
    if (what == 3) {
      packet = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 1500));
    } else if (what == 2) {
      if (last_sent.empty()) continue;
      packet = last_sent;  // a replay of an accepted packet is refused; a first intact copy passes
      must_pass = !last_accepted;
    } else {
      const std::vector<std::uint8_t> payload =
          in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 1200));
      packet.assign(12 + payload.size() + SRTP_MAX_TRAILER_LEN, 0);
      packet[0] = 0x80;
      packet[1] = 96;
      packet[2] = static_cast<std::uint8_t>(sequence >> 8);
      packet[3] = static_cast<std::uint8_t>(sequence);
      packet[8] = kSsrc >> 24;
      packet[9] = (kSsrc >> 16) & 0xFF;
      packet[10] = (kSsrc >> 8) & 0xFF;
      packet[11] = kSsrc & 0xFF;
      if (!payload.empty()) std::memcpy(packet.data() + 12, payload.data(), payload.size());
      int length = static_cast<int>(12 + payload.size());
      if (srtp_protect(sender, packet.data(), &length) != srtp_err_status_ok) __builtin_trap();
      packet.resize(static_cast<std::size_t>(length));
      ++sequence;
      last_sent = packet;
      last_accepted = false;
      must_pass = what == 0;
      if (what == 1) {
        const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, packet.size() - 1);
        packet[at] ^= static_cast<std::uint8_t>(in.ConsumeIntegralInRange<int>(1, 255));
      }
    }
    std::vector<std::uint8_t> copy = packet;
    int length = static_cast<int>(copy.size());
    const bool passed = receiver.Unprotect(copy.data(), &length) == srtp_err_status_ok;
    if (passed && (length < 12 || static_cast<std::size_t>(length) > packet.size())) {
      __builtin_trap();
    }
    if (must_pass != passed && what != 3) __builtin_trap();
    if (passed) {
      if (what != 3) last_accepted = true;
      run.Passed();
    } else if (!run.Refused()) {
      if (run.run() != UnprotectFailureRun::kLimit) __builtin_trap();
      break;  // reception would end here
    }
  }
  srtp_dealloc(sender);
  return 0;
}
