// Where the pictures of a recording take their time from: the position on the recording's
// timeline that the listener hears now. The audio pipeline implements it; the video pipeline
// reads it on its presentation thread and shows the frame whose time is at or just before it, so
// that a pause, a seek inside the buffered audio or a restarted session moves the picture with the
// sound instead of letting video run on by its own timestamps.
#pragma once

namespace quorix::video {

class PlaybackTimeSource {
 public:
  virtual ~PlaybackTimeSource() = default;
  // Seconds on the recording's timeline (audio play_time / 48000, the axis on which video
  // play_time / 90000 lies as well) of the audio being played now, including while paused (the
  // position then stands still). false while no audio has been played since the last start or
  // reset; the pictures are then paced by their own timestamps. Called from the video
  // presentation thread, so it must be cheap and thread-safe (atomics, no lock held for long).
  virtual bool CurrentPlaybackSeconds(double* seconds) = 0;
  // true while the listener has paused playback. Without a sound position to follow (a recording
  // without sound) the pictures then stand still too. Same thread and cost rules as above.
  virtual bool HoldPictures() { return false; }
};

}  // namespace quorix::video
