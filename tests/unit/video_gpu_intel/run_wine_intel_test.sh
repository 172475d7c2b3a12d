#!/bin/sh
# Runs the Windows tests of the Intel back-end (Media SDK path, dispatcher path) under Wine, after scripts/windows has built it:
#
#   tests/unit/video_gpu_intel/run_wine_intel_test.sh [BUILD_DIR]   (default build/windows)
#
# Run from the repository's top directory. Uses BUILD_DIR/wine as the prefix (made by scripts/windows), a private Xvfb display, and makes
# Wine's DXGI adapter an Intel GPU (PCI vendor 0x8086, device 0x5912, a device Wine's table knows,
# so the override is accepted); the program removes both values when it ends.
set -eu
build=${1:-build/windows}
fakes=$build/tests/unit/video_gpu_intel/fakes
programs="$fakes/mfx/video_gpu_intel_wine_mfx_test.exe $fakes/vpl/video_gpu_intel_wine_vpl_test.exe"
for exe in $programs; do [ -f "$exe" ] || { echo "not built: $exe" >&2; exit 2; }; done
export WINEPREFIX=${WINEPREFIX:-$(cd "$build" && pwd)/wine} WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
n=150
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
while [ ! -e "/tmp/.X11-unix/X$n" ]; do sleep 0.1; done
# The H.264 clip the Media SDK program decodes, made on the host (Wine cannot run ffmpeg).
clips=$(cd "$build" && pwd)/intel-wine-clips
mkdir -p "$clips"
tests/fixtures/video/make_h264_clip.sh "$clips/clip" 200 120 12 6
export QUORIX_INTEL_CLIP="$(winepath -w "$clips/clip" 2>/dev/null | tr -d '\r')"
wineserver -w
key='HKCU\Software\Wine\Direct3D'
# The server started for reg has no display: it must end before a program starts its desktop.
rc=0
for exe in $programs; do
  # Each program removes the override when it ends; the next one gets it again.
  wine reg add "$key" /v VideoPciVendorID /t REG_DWORD /d 32902 /f >/dev/null
  wine reg add "$key" /v VideoPciDeviceID /t REG_DWORD /d 22802 /f >/dev/null
  wineserver -w
  (cd "$(dirname "$exe")" && DISPLAY=":$n" wine "./$(basename "$exe")") || rc=1
  wineserver -w
done
exit $rc
