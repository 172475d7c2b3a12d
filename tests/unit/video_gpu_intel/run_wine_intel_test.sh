#!/bin/sh
# Runs the Media SDK test of the Intel back-end under Wine, after scripts/windows has built it:
#
#   tests/unit/video_gpu_intel/run_wine_intel_test.sh [BUILD_DIR]   (default build/windows)
#
# Uses BUILD_DIR/wine as the prefix (made by scripts/windows), a private Xvfb display, and makes
# Wine's DXGI adapter an Intel GPU (PCI vendor 0x8086, device 0x5912, a device Wine's table knows,
# so the override is accepted); the program removes both values when it ends.
set -eu
build=${1:-build/windows}
exe=$build/tests/unit/video_gpu_intel/fakes/mfx/video_gpu_intel_wine_test.exe
[ -f "$exe" ] || { echo "not built: $exe" >&2; exit 2; }
export WINEPREFIX=${WINEPREFIX:-$(cd "$build" && pwd)/wine} WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
n=150
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
while [ ! -e "/tmp/.X11-unix/X$n" ]; do sleep 0.1; done
wineserver -w
key='HKCU\Software\Wine\Direct3D'
wine reg add "$key" /v VideoPciVendorID /t REG_DWORD /d 32902 /f >/dev/null
wine reg add "$key" /v VideoPciDeviceID /t REG_DWORD /d 22802 /f >/dev/null
# The server started for reg has no display; the program must start its own desktop with one.
wineserver -w
cd "$(dirname "$exe")"
DISPLAY=":$n" wine "./$(basename "$exe")"
rc=$?
wineserver -w
exit $rc
