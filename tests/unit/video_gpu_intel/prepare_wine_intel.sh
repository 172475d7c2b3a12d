#!/bin/sh
# Preparation of the Intel back-end's Windows tests under Wine, in two steps:
#
#   prepare_wine_intel.sh clip SCRATCH   (QUORIX_WINE_PREPARE, on the host)
#       SCRATCH/clip.{h264,yuv}: the H.264 clip the Media SDK program decodes and ffmpeg's decode
#       of it, made here because Wine cannot run ffmpeg
#   prepare_wine_intel.sh adapter        (QUORIX_WINE_BEFORE, in the prefix just before the run)
#       Wine's DXGI adapter made an Intel GPU (PCI vendor 0x8086, device 0x5912, a device Wine's
#       table knows, so the override is accepted) through HKCU\Software\Wine\Direct3D. The program
#       removes both values when it ends. The Wine server this starts has no display; the runner
#       lets it end before the program starts its own.
set -eu
here=$(dirname "$0")
case ${1:-} in
  clip)
    sh "$here/../../fixtures/video/make_h264_clip.sh" "$2/clip" 200 120 12 6
    ;;
  adapter)
    key='HKCU\Software\Wine\Direct3D'
    wine reg add "$key" /v VideoPciVendorID /t REG_DWORD /d 32902 /f >/dev/null
    wine reg add "$key" /v VideoPciDeviceID /t REG_DWORD /d 22802 /f >/dev/null
    ;;
  *)
    echo "usage: $0 clip SCRATCH | adapter" >&2
    exit 2
    ;;
esac
