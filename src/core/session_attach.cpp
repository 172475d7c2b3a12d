#include "core/session_attach.h"

#include <memory>
#include <new>

#include "core/event_delivery.h"
#include "core/player_context.h"
#include "platform/clock.h"
#include "stream/context_payload.h"
#include "stream/pull_stream.h"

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
  auto* context = static_cast<PlayerContext*>(user);
  stream::PayloadSessionView view;
  const PlayerSession* session = context != nullptr ? context->stream.get() : nullptr;
  if (session != nullptr) {
    const SessionRequestView request = session->RequestView();
    view.has_stream = true;
    view.has_audio_render = request.has_audio_pipeline;
    view.start_operator = request.start_operator;
    view.start_value_ms = request.start_value_ms;
    view.end_operator = request.end_operator;
    view.end_value_ms = request.end_value_ms;
  }
  stream::BuildContextPayload(context, view, platform::WallClockMilliseconds(), text, length);
}

}  // namespace quorix::core
