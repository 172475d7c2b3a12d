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
set -eu
dir=$1
here=$(dirname "$0")
sh "$here/../../tools/play/make-demo-media.sh" "$dir" 320 180 4
ffmpeg -nostdin -v error -y -f h264 -i "$dir/demo.h264" -f rawvideo -pix_fmt yuv420p "$dir/frames.yuv.part"
mv "$dir/frames.yuv.part" "$dir/frames.yuv"
