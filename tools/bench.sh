#!/usr/bin/env bash
# Builds and runs the benchmarks and prints one table: updates and frames (game_bench), then
# start-up time and peak memory of the real game, measured from outside under Xvfb.
# Usage: tools/bench.sh            (the machine should be otherwise idle)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${GAME_BENCH_BUILD_DIR:-$top/build-bench}
# Program binaries and shader caches go to a cache folder of this build, not the user's.
export XDG_CACHE_HOME=$build/xdg-cache

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$@"
fi

GAME_BUILD_DIR=$build GAME_CMAKE_ARGS="-DGAME_TESTS=OFF -DGAME_BENCH=ON" "$top/tools/setup.sh" "$build" >/dev/null
cc -O2 -o "$build/first_frame_probe" "$top/bench/FirstFrameProbe.c" -lX11
export ALSOFT_DRIVERS=null
cd "$top"

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]}'; }

# Exec to the first frame on screen (ms) of the real game; its peak RSS (KiB) into peak-rss.out,
# read while it shows the title (default N and K), then Esc quits it.
game_first_frame() {
  local start pid ms
  start=$(date +%s%N)
  "$build/game" >/dev/null &
  pid=$!
  ms=$("$build/first_frame_probe" "$pid" "$start" 20000) || ms=""
  sleep 2
  awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" >"$build/peak-rss.out"
  xdotool mousemove 640 400 keydown Escape sleep 0.2 keyup Escape >/dev/null 2>&1 || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$ms"
}

# The same for an empty window on the same libraries (a device, one cleared frame): the floor.
empty_first_frame() {
  local start pid ms
  start=$(date +%s%N)
  "$build/game_bench" --idle-window >"$build/idle-window.out" &
  pid=$!
  ms=$("$build/first_frame_probe" "$pid" "$start" 20000) || ms=""
  wait "$pid" || true
  echo "$ms"
}

# A first run on this machine: Mesa's shader cache off and no program binaries kept from before
# (a fresh, empty cache directory).
caches_cold() {
  local dir
  dir=$(mktemp -d)
  XDG_CACHE_HOME=$dir MESA_SHADER_CACHE_DISABLE=true "$@"
  rm -rf "$dir"
}

# Start-up, five rounds, each alternating the game and the empty window, first with Mesa's
# on-disk shader cache and the game's program binaries warm (one discarded round fills them),
# then cold.
game_first_frame >/dev/null
empty_first_frame >/dev/null
warm=() base=() cold=() cold_base=()
for run in 1 2 3 4 5; do
  warm+=("$(game_first_frame)")
  base+=("$(empty_first_frame)")
done
export GAME_BENCH_PEAK_RSS_KB=$(cat "$build/peak-rss.out")
export GAME_BENCH_BASE_RSS_KB=$(cat "$build/idle-window.out")
for run in 1 2 3 4 5; do
  cold+=("$(caches_cold game_first_frame)")
  cold_base+=("$(caches_cold empty_first_frame)")
done
export GAME_BENCH_FIRST_FRAME_MS=$(median ${warm[@]})
export GAME_BENCH_BASE_FIRST_FRAME_MS=$(median ${base[@]})
export GAME_BENCH_COLD_FIRST_FRAME_MS=$(median ${cold[@]})
export GAME_BENCH_COLD_BASE_FIRST_FRAME_MS=$(median ${cold_base[@]})

# Where the start-up goes: the game's start-up steps timed one by one inside one process
# (game_bench --startup-phases), five runs with the shader cache warm, the median of each step.
for run in 1 2 3 4 5; do "$build/game_bench" --startup-phases 2>/dev/null; done >"$build/startup-phases.out"
phases=$(awk '/^startup:/ {for (i = 2; i <= NF && $i != "ms,"; ++i) {}; ms = $(i-1); name = $2;
                for (j = 3; j < i - 1; ++j) name = name " " $j;
                if (!(name in n)) order[++count] = name; v[name, ++n[name]] = ms}
              END {for (i = 1; i <= count; ++i) {name = order[i]; k = n[name];
                     for (a = 1; a <= k; ++a) s[a] = v[name, a];
                     for (a = 1; a <= k; ++a) for (b = a + 1; b <= k; ++b) if (s[b] < s[a]) {t = s[a]; s[a] = s[b]; s[b] = t}
                     printf "%s%s %.0f", (i > 1 ? "; " : ""), name, s[int((k + 1) / 2)]}}' "$build/startup-phases.out")

echo "machine: $(lscpu | awk -F: '/Model name/ {gsub(/^ +/, "", $2); print $2}'), $(nproc) cores," \
  "$(free -g | awk '/Mem:/ {print $2}') GiB; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "start-up runs (ms), caches warm:       game ${warm[*]}; empty window ${base[*]}"
echo "start-up runs (ms), caches cold:       game ${cold[*]}; empty window ${cold_base[*]}"
echo "start-up steps (ms, median of 5, cache warm): $phases"
"$build/game_bench" "$@"
