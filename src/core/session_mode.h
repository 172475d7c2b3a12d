// The two kinds of session a player runs, as Setup chooses them: a live stream or a recording.
// One vocabulary for the context's setting, the session, the request, the description and the
// pipelines. The values are those the service's request and the state records carry (0 live,
// 1 playback); a value read from outside (a test's command line, a corrupt record) that is
// neither is refused where it would be used (the request payload, the pipelines' threads).
//
// Header only, with no dependency: the pipelines (src/video, src/audio) include it as the session
// code does.
#pragma once

enum SessionMode : int {
  kSessionModeLive = 0,
  kSessionModePlayback = 1,
};
