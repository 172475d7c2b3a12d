// libFuzzer: a description from the input taken the whole way a session attempt takes it: the
// parse, the checks, and, when it passes them, its application to a session's two pipelines
// (SRTP sessions, time ranges, the recording's duration, orientation, parameter sets), followed by
// a stretch of units with timestamps from the input pushed into both pipelines in the description's
// mode. Nothing may overflow (UBSan) or touch memory it does not own (ASan), whatever the values.
//
// The session is made once, with outputs that show and play nothing; its threads stay idle.
#include <fuzzer/FuzzedDataProvider.h>
#include <srtp2/srtp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_output.h"
#include "pull_stream_steps.h"
#include "core/sdk_state.h"
#include "quiet_stdout.h"
#include "stream/description_check.h"
#include "stream/media_setup.h"
#include "stream/pull_stream.h"
#include "stream/session_description.h"
#include "video/decode/bitstream/h264_nal_types.h"
#include "video/decode/media_frame.h"
#include "video/present/video_surface.h"

using namespace quorix;

namespace {

class SilentOutput final : public audio::AudioOutput {
 public:
  bool Start(audio::AudioOutputCallback*) override { return false; }
  void Stop() override {}
  void Mute() override {}
  void Unmute() override {}
  void SetVolume(std::uint16_t level) override { level_ = level; }
  std::uint16_t volume() const override { return level_; }

 private:
  std::uint16_t level_ = 50;
};

class BlankSurface final : public video::VideoSurface {
 public:
  bool Init() override { return true; }
  void Release() override {}
  bool Clear() override { return true; }
  void UploadI420(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::int32_t,
                  std::int32_t) override {}
  void UploadNV12(const std::uint8_t*, const std::uint8_t*) override {}
  bool Draw() override { return true; }
};

stream::PullStream* session = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorix::fuzz::QuietStdout();
  srtp_init();
  core::sdk_initialized.store(true);
  session = new stream::PullStream();  // lives as long as the process
  if (!session->Initialise(std::make_unique<SilentOutput>(), std::make_unique<BlankSurface>())) {
    __builtin_trap();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string text = in.ConsumeRandomLengthString(stream::kMaxDescriptionText);
  stream::SessionDescription description;
  if (stream::ParseSessionDescription(text, stream::DescriptionSecrets{}, description) !=
      stream::DescriptionParse::kOk) {
    return 0;
  }
  if (stream::CheckDescription(description) != stream::DescriptionCheck::kUsable) return 0;

  stream::PullStreamSteps::ResetAttempt(*session);
  session->ApplyDescription(description, true);
  audio::AudioRender* audio = session->audio_render();
  video::VideoRender* video = session->video_render();
  const int mode = session->mode();
  audio->set_mode(static_cast<SessionMode>(mode));
  audio->set_first_packet();
  video->BeginReception(static_cast<SessionMode>(mode));

  // Units as reception would hand them on, with any timestamps.
  const std::uint8_t unit[] = {0, 0, 0, 1, 0x65, 0x88, 0x84};
  for (int i = 0; i < 256 && in.remaining_bytes() > 0; ++i) {
    const bool is_video = in.ConsumeBool();
    video::MediaFramePtr frame = video::CreateMediaFrame(
        is_video ? video::MediaFrame::kVideo : video::MediaFrame::kAudio, unit, sizeof unit);
    if (!frame) return 0;
    frame->rtp_timestamp = in.ConsumeIntegral<std::uint32_t>();
    if (is_video) {
      frame->nal_type = video::kH264NalIdrSlice;
      video->PushFrame(std::move(frame));
    } else {
      audio->PushPacket(std::move(frame));
    }
  }
  video->FlushStaging();
  // Back to an empty session for the next input.
  video->Stop();
  audio->ResetPlayback();
  return 0;
}
