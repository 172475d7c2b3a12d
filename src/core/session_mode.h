// The two kinds of session a player runs, as Setup chooses them: a live stream or a recording.
// One vocabulary for the context's setting, the session, the request and the pipelines; the
// values are those the service's request and the state records carry (0 live, 1 playback), so
// an int field holds them.
#pragma once

enum SessionMode : int {
  kSessionModeLive = 0,
  kSessionModePlayback = 1,
};
