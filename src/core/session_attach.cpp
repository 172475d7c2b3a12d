#include "core/session_attach.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/event_delivery.h"
#include "core/player_context.h"
#include "core/sdk_state.h"
#include "platform/clock.h"
#include "stream/pull_stream.h"
#include "stream/request_payload.h"

namespace quorix::core {

bool AttachSession(PlayerContext* context) {
  if (context == nullptr) return false;
  std::unique_ptr<stream::PullStream> session(new (std::nothrow) stream::PullStream());
  if (!session) return false;
  if (!session->Initialise()) {
    session->set_running(false);
    session->Close();
    session->Teardown();
    return false;
  }
  stream::PullStream* raw = session.get();
  context->stream = std::move(session);
  raw->InstallHooks(MakeStreamHooks(context, &BuildRequestPayload), MakeAudioRenderHooks(context),
                    MakeVideoRenderHooks(context));
  return true;
}

void BuildRequestPayload(void* user, char** text, int* length) {
  if (user == nullptr || text == nullptr) return;
  auto* context = static_cast<PlayerContext*>(user);
  std::memset(context->request_payload, 0, sizeof context->request_payload);
  *text = context->request_payload;
  if (length == nullptr) return;

  const auto* session = dynamic_cast<const stream::PullStream*>(context->stream.get());
  if (session == nullptr || session->audio_render() == nullptr) return;
  const std::int64_t now = platform::WallClockMilliseconds();
  if (now == 0) return;

  const RequestTexts texts = context->SnapshotRequestTexts();
  const stream::PlaybackWindow window = session->WindowSnapshot();
  stream::PayloadFields fields;
  fields.operating_system_name = operatingSystemName;
  fields.operating_system_version = operatingSystemVersion;
  fields.device_id = deviceId;
  fields.secret_key = texts.secret_key;
  fields.stream_id = texts.stream_id;
  fields.playback_id = texts.playback_id;
  fields.mode = texts.mode;
  fields.timestamp_ms = now;
  fields.start_operator = window.start_operator;
  fields.start_value_ms = window.start_value_ms;
  fields.end_operator = window.end_operator;
  fields.end_value_ms = window.end_value_ms;
  const std::size_t n = stream::FormatPayload(fields, context->request_payload);
  *length = static_cast<int>(n);
}

}  // namespace quorix::core
