#!/bin/sh
# Host-side preparation of the H.264 decoding tests under Wine, which cannot run ffmpeg
# themselves: makes the clips a test program asks for, with ffmpeg's decode of each, into the
# scratch directory the Wine runner hands over (the last argument).
#
#   make_video_clips.sh GROUP SCRATCH_DIR      GROUP: decoder (video_decode_openh264_test)
#                                                     sps     (video_decode_bitstream_test)
#                                                     av1     (video_decode_dav1d_test)
#
# Each clip is made by tests/fixtures/video/make_h264_clip.sh as clip-<identity>.h264 and .yuv,
# the identity being what tests/unit/video_decode/h264_clip.cpp forms from a ClipSpec,
# WxH-FRAMES-FPS-PROFILE-X264PARAMS, with every character but [A-Za-z0-9=.,+-] turned into '_'.
# The lists below are the ClipSpecs of those programs: a clip missing here fails its test
# under Wine with "clip ... was not made on the host".
set -eu

here=$(cd "$(dirname "$0")" && pwd)
make_clip=$here/../fixtures/video/make_h264_clip.sh
[ $# -eq 2 ] || { echo "usage: $0 GROUP SCRATCH_DIR" >&2; exit 2; }
group=$1 out=$2

# clip WIDTH HEIGHT FRAMES FPS [PROFILE [X264_PARAMS]]
clip() {
  profile=${5:-baseline} params=${6:-}
  name=$(printf 'clip-%sx%s-%s-%s-%s-%s' "$1" "$2" "$3" "$4" "$profile" "$params" |
    tr -c 'A-Za-z0-9=.,+-' '_')
  [ -f "$out/$name.h264" ] && return 0  # the same spec twice in a list
  if [ -n "$params" ]; then
    "$make_clip" "$out/$name" "$1" "$2" "$3" "$4" "$profile" "$params"
  else
    "$make_clip" "$out/$name" "$1" "$2" "$3" "$4" "$profile"
  fi
}

# av1 WIDTH HEIGHT FRAMES FPS ENCODER [PIX_FMT]: tests/fixtures/video/make_av1_clip.sh into
# av1-<identity>.obu and .yuv, the identity being WxH-FRAMES-FPS-ENCODER-PIX_FMT as
# tests/unit/video_decode/av1_clip.cpp forms it.
av1() {
  pix_fmt=${6:-yuv420p}
  name=av1-$1x$2-$3-$4-$5-$pix_fmt
  [ -f "$out/$name.obu" ] && return 0
  "$here/../fixtures/video/make_av1_clip.sh" "$out/$name" "$1" "$2" "$3" "$4" "$5" "$pix_fmt"
}

case $group in
  av1)  # dav1d_decoder_test.cpp
    av1 176 144 12 6 svt
    av1 160 96 12 6 rav1e
    av1 97 61 8 4 rav1e
    av1 63 48 8 4 aom
    av1 128 72 8 4 svt
    av1 96 64 12 6 rav1e
    av1 96 64 8 4 rav1e
    av1 96 64 6 3 rav1e
    av1 64 48 6 3 rav1e
    av1 128 72 4 4 svt
    av1 97 61 4 4 rav1e
    av1 96 64 4 4 svt yuv420p10le
    av1 64 48 4 4 aom yuv444p
    av1 96 64 4 4 rav1e
    av1 96 64 2 2 svt yuv420p10le
    av1 96 64 2 2 rav1e
    echo "made $(ls "$out" | grep -c '\.obu$') clips in $out"
    exit 0
    ;;
  decoder)  # openh264_decoder_test.cpp
    clip 320 240 20 10
    clip 176 144 15 5
    clip 178 146 12 6
    clip 320 240 10 5
    clip 176 144 10 5
    clip 178 146 6 3
    clip 320 240 6 3
    clip 176 144 3 3
    clip 176 144 5 5
    clip 160 96 12 6 high bframes=3:b-pyramid=normal
    ;;
  sps)  # sps_reader_test.cpp
    clip 320 240 1 10
    clip 176 144 1 10
    clip 178 146 1 10
    clip 1920 1080 1 10
    clip 1280 720 1 10 high cqm=jvt
    clip 1920 1080 2 10 high interlaced=1
    clip 720 576 2 10 main interlaced=1
    ;;
  *)
    echo "$0: unknown group '$group'" >&2
    exit 2
    ;;
esac
echo "made $(ls "$out" | grep -c '\.h264$') clips in $out"
