#!/bin/sh
# Host-side preparation step of wine_runner_test: leaves a marker in the scratch directory the
# Wine runner hands over (its last argument), which the Windows program then reads.
set -eu
printf 'prepared on the host\n' >"$1/marker.txt"
