// How a player's context gets its session: the PullStream is constructed and initialised (its
// pipelines made, its network and statistics threads started, both idle), attached to the
// context and given the core's hooks.
//
// Thread: the application's thread, inside QuorixPlayer::Init.
#pragma once

struct PlayerContext;

namespace quorix::core {

// Constructs and initialises the session of `context` and installs the hooks in it and in both
// pipelines. On failure the half-made session is closed, torn down and destroyed, the context
// is left without one, and false is returned (Init then releases the context).
bool AttachSession(PlayerContext* context);

}  // namespace quorix::core
