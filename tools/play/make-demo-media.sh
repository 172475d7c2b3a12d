#!/bin/sh
# Makes the demo clip that scripts/demo and the end-to-end tests serve with quorix-service, and
# the service config that names it:
#
#   make-demo-media.sh DIR [WIDTH HEIGHT SECONDS]
#
# DIR/demo.h264   H.264 Annex B (constrained baseline, one slice per picture, an IDR picture every
#                 second, no B-frames), a moving test picture at 25 frames per second
# DIR/demo.opus   Ogg Opus, 48 kHz stereo, 20 ms packets: a 660 Hz tone, loud for the first
#                 quarter of every second and quiet for the rest, so its level has a shape
# DIR/demo.json   accounts demo-key / demo-secret, live stream "demo" and recording
#                 "demorecording" (three times the clip's length: the service loops the clip;
#                 ids are letters and digits only, the player refuses any other)
# Files already made are kept. Exit status 77 when ffmpeg is missing.
set -eu

if ! command -v ffmpeg >/dev/null 2>&1; then
  echo "make-demo-media.sh: ffmpeg not found" >&2
  exit 77
fi
if [ $# -lt 1 ]; then
  echo "usage: $0 DIR [WIDTH HEIGHT SECONDS]" >&2
  exit 2
fi
dir=$1 width=${2:-640} height=${3:-360} seconds=${4:-10}
mkdir -p "$dir"

# Written under a temporary name and renamed, so a run that is cut short leaves nothing half made.
if [ ! -s "$dir/demo.h264" ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=${width}x${height}:rate=25" -t "$seconds" \
    -pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 25 -bf 0 -threads 1 -x264-params slices=1 \
    -f h264 "$dir/demo.h264.part"
  mv "$dir/demo.h264.part" "$dir/demo.h264"
fi
if [ ! -s "$dir/demo.opus" ]; then
  ffmpeg -nostdin -v error -y -f lavfi \
    -i "aevalsrc=exprs=0.5*sin(2*PI*660*t)*(0.2+0.8*lt(mod(t\,1)\,0.25)):sample_rate=48000:channel_layout=stereo" \
    -t "$seconds" -c:a libopus -b:a 96k -frame_duration 20 -f ogg "$dir/demo.opus.part"
  mv "$dir/demo.opus.part" "$dir/demo.opus"
fi
if [ ! -s "$dir/demo.json" ]; then
  cat >"$dir/demo.json.part" <<JSON
{
  "accounts":  [{"key": "demo-key", "secret": "demo-secret"}],
  "streams":   [{"id": "demo", "video": "demo.h264", "audio": "demo.opus", "fps": 25}],
  "playbacks": [{"id": "demorecording", "video": "demo.h264", "audio": "demo.opus", "fps": 25,
                 "duration_ms": $((seconds * 3000))}]
}
JSON
  mv "$dir/demo.json.part" "$dir/demo.json"
fi
