// How a player's context gets its session: the PullStream is constructed and initialised (its
// pipelines made, its network and statistics threads started, both idle), attached to the
// context and given the core's hooks; and the request payload builder those hooks carry.
//
// Threads: AttachSession runs on the application's thread inside QuorixPlayer::Init;
// BuildRequestPayload runs on the session's network thread.
#pragma once

struct PlayerContext;

namespace quorix::core {

// Constructs and initialises the session of `context` and installs the hooks in it and in both
// pipelines. On failure the half-made session is closed, torn down and destroyed, the context
// is left without one, and false is returned (Init then releases the context).
bool AttachSession(PlayerContext* context);

// The build_payload hook: hands the payload builder what only the session knows (that it and
// its audio pipeline exist, the playback window's filters) and the wall-clock time. The builder
// clears the context's 8192-byte payload buffer, points *text at it and sets *length to the
// payload's byte count, leaving it untouched when nothing can be sent.
void BuildRequestPayload(void* user, char** text, int* length);

}  // namespace quorix::core
