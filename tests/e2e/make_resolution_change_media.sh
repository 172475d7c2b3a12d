#!/bin/sh
# Makes a stream that changes its picture size mid-way, for the end-to-end tests:
#
#   make_resolution_change_media.sh DIR
#
# DIR/change.h264        two H.264 encodings one after the other in one Annex B file: 3 s at
#                        640x360, then 4 s at 854x480 (25 frames per second, an IDR picture every
#                        second, each encoding with its own SPS and PPS under the same ids)
# DIR/change-after.h264  the second encoding alone, whose decode is what the player must show
#                        after the change
# DIR/change.opus        7 s of a 660 Hz tone, 20 ms Opus packets
# DIR/change.json        live stream "change" and recording "changerecording" (7 s) of them,
#                        accounts demo-key / demo-secret
# Files already made are kept. Exit status 77 when ffmpeg is missing.
set -eu

. "$(dirname "$0")/../fixtures/ffmpeg_preamble.sh"
clip_preamble 1 "DIR" "$@"
dir=$1
mkdir -p "$dir"

encode() {  # SIZE FRAMES OUT
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$1:rate=25" -frames:v "$2" -pix_fmt yuv420p \
    -c:v libx264 -profile:v baseline -g 25 -bf 0 -threads 1 -x264-params slices=1 -f h264 "$3"
}
# Written under temporary names and renamed, so a run that is cut short leaves nothing half made.
if [ ! -s "$dir/change.h264" ] || [ ! -s "$dir/change-after.h264" ]; then
  encode 640x360 75 "$dir/change-before.h264.part"
  encode 854x480 100 "$dir/change-after.h264.part"
  cat "$dir/change-before.h264.part" "$dir/change-after.h264.part" >"$dir/change.h264.part"
  rm "$dir/change-before.h264.part"
  mv "$dir/change-after.h264.part" "$dir/change-after.h264"
  mv "$dir/change.h264.part" "$dir/change.h264"
fi
if [ ! -s "$dir/change.opus" ]; then
  ffmpeg -nostdin -v error -y -f lavfi \
    -i "aevalsrc=exprs=0.5*sin(2*PI*660*t):sample_rate=48000:channel_layout=stereo" \
    -t 7 -c:a libopus -b:a 96k -frame_duration 20 -f ogg "$dir/change.opus.part"
  mv "$dir/change.opus.part" "$dir/change.opus"
fi
if [ ! -s "$dir/change.json" ]; then
  cat >"$dir/change.json.part" <<JSON
{
  "accounts":  [{"key": "demo-key", "secret": "demo-secret"}],
  "streams":   [{"id": "change", "video": "change.h264", "audio": "change.opus", "fps": 25}],
  "playbacks": [{"id": "changerecording", "video": "change.h264", "audio": "change.opus", "fps": 25,
                 "duration_ms": 7000}]
}
JSON
  mv "$dir/change.json.part" "$dir/change.json"
fi
