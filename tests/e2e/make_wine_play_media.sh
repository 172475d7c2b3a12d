#!/bin/sh
# Host-side preparation of the quorix-play run under Wine: a small demo clip for the service and
# ffmpeg's own decode of its pictures, which the Windows program compares the snapshot against
# (converted to RGB there the way the Direct3D surface converts I420).
#
#   make_wine_play_media.sh DIR
#
# DIR/demo.{h264,opus,json}  the demo clip at 320x180 for 4 s (tools/play/make-demo-media.sh)
# DIR/frames.yuv             every picture of the clip as planar I420 (Y, then U, then V), 320x180,
#                            one after the other
# DIR/av1-{svt,rav1e}.obu    the same moving picture as AV1 from SVT-AV1 and from rav1e, 320x180,
#                            2 s at 25 fps, a key frame every second, served as the live streams
#                            "svt" and "rav1e" and the recordings "svtrecording" and
#                            "rav1erecording" (demo.json is rewritten with them)
# DIR/frames-{svt,rav1e}.yuv ffmpeg's decode of each, as frames.yuv
set -eu
dir=$1
here=$(dirname "$0")
sh "$here/../../tools/play/make-demo-media.sh" "$dir" 320 180 4
ffmpeg -nostdin -v error -y -f h264 -i "$dir/demo.h264" -f rawvideo -pix_fmt yuv420p "$dir/frames.yuv.part"
mv "$dir/frames.yuv.part" "$dir/frames.yuv"
for encoder in svt rav1e; do
  case $encoder in
    svt) codec="-c:v libsvtav1 -preset 12" ;;
    rav1e) codec="-c:v librav1e -speed 10" ;;
  esac
  # SVT-AV1 reports its settings on stderr whatever the log level.
  # shellcheck disable=SC2086
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=320x180:rate=25" -t 2 -pix_fmt yuv420p \
    $codec -g 25 -f obu "$dir/av1-$encoder.obu" 2>"$dir/av1-$encoder.log" ||
    { cat "$dir/av1-$encoder.log" >&2; exit 1; }
  ffmpeg -nostdin -v error -y -i "$dir/av1-$encoder.obu" -f rawvideo -pix_fmt yuv420p \
    "$dir/frames-$encoder.yuv"
done
cat >"$dir/demo.json" <<JSON
{
  "accounts":  [{"key": "demo-key", "secret": "demo-secret"}],
  "streams":   [{"id": "demo", "video": "demo.h264", "audio": "demo.opus", "fps": 25},
                {"id": "svt", "video": "av1-svt.obu", "audio": "demo.opus", "fps": 25},
                {"id": "rav1e", "video": "av1-rav1e.obu", "audio": "demo.opus", "fps": 25}],
  "playbacks": [{"id": "demorecording", "video": "demo.h264", "audio": "demo.opus", "fps": 25,
                 "duration_ms": 12000},
                {"id": "svtrecording", "video": "av1-svt.obu", "audio": "demo.opus", "fps": 25,
                 "duration_ms": 6000},
                {"id": "rav1erecording", "video": "av1-rav1e.obu", "audio": "demo.opus", "fps": 25,
                 "duration_ms": 6000}]
}
JSON
