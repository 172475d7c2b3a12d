# What the Wine runner's two commands share (sourced by tests/windows/wine-run and
# tests/windows/wine-fixture, bash): where a Windows build tree keeps its prefix, logs and server
# state, the environment every Wine process of it gets, and the small helpers both use.
#
#   QUORIX_WINE_BUILD   the Windows build tree (build/windows); CTest passes it to every test.
#                       Without it, the tree is found upward from the program (wine-run) or
#                       taken from the working directory.
#
# Layout under the build tree:
#   wine/               the private prefix (WINEPREFIX), made afresh by the "default" phase
#   wine-logs/          what a person reads: <run>.log per program run, the servers' logs
#   wine-state/         addresses and process ids of the shared servers (Xvfb, PulseAudio) and of
#                       each run's services; nothing a person needs
#   wine-scratch/<run>/ a run's prepared files (QUORIX_WINE_PREPARE)

wine_find_build() {
  local dir=$1
  while [ "$dir" != / ] && [ -n "$dir" ]; do
    if [ -f "$dir/CMakeCache.txt" ]; then
      printf '%s\n' "$dir"
      return 0
    fi
    dir=$(dirname "$dir")
  done
  return 1
}

wine_environment() {
  build=$(cd "$1" && pwd)
  export QUORIX_WINE_BUILD=$build
  export WINEPREFIX=$build/wine WINEARCH=win64 WINEDEBUG=-all
  # No Mono/Gecko installers, no dialogs: the tests need neither.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # Programs find quorix-player.dll through the Windows PATH (Wine maps drive Z: to /).
  export WINEPATH="Z:${build//\//\\}\\src"
  logs=$build/wine-logs
  state=$build/wine-state
  scratch_root=$build/wine-scratch
  mkdir -p "$logs" "$state"
}

# The Windows form of an absolute host path. Computed here rather than with winepath, which
# would start a Wine process (and a wineserver) of its own.
windows_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

# Waits until every process of the prefix has ended (between phases and around programs that use
# a display or sound server); a process that lingers for two minutes is killed rather than
# hanging the run.
settle() { timeout 120 wineserver -w || { echo "(wine processes lingered; killed)"; wineserver -k || true; }; }

# Waits (at most `limit` seconds) for the process `pid`, not a child of this shell, to end.
wait_for_exit() {
  local pid=$1 limit=${2:-20}
  timeout "$limit" tail --pid="$pid" -f /dev/null 2>/dev/null
}

# Stops the process whose id the file holds (SIGTERM, then SIGKILL after 20 s) and removes the file.
stop_recorded() {
  local file=$1 pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  rm -f "$file"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 0
  kill "$pid" 2>/dev/null || return 0
  wait_for_exit "$pid" 20 || kill -9 "$pid" 2>/dev/null || true
}
