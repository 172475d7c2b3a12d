/*
 * Builds the session under a local owner and moves it into the context only once initialised, so a
 * failure leaves context->stream untouched.
 */
#include "core/session_attach.h"

#include <memory>
#include <new>

#include "core/event_delivery.h"
#include "core/player_context.h"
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
  // Taken before the move, which empties `session`; the hooks are installed through it afterwards.
  stream::PullStream* raw = session.get();
  context->stream = std::move(session);
  raw->InstallHooks(MakeStreamHooks(context), MakeAudioRenderHooks(context),
                    MakeVideoRenderHooks(context));
  return true;
}

}  // namespace quorix::core
