#!/usr/bin/env bash
# Builds and runs the benchmarks and prints one table: updates and frames (game_bench), then
# start-up time and peak memory of the real game, measured from outside under Xvfb.
# Usage: tools/bench.sh            (the machine should be otherwise idle)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${GAME_BENCH_BUILD_DIR:-$top/build-bench}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$@"
fi

GAME_BUILD_DIR=$build GAME_CMAKE_ARGS="-DGAME_TESTS=OFF -DGAME_BENCH=ON" "$top/tools/setup.sh" "$build" >/dev/null
cc -O2 -o "$build/first_frame_probe" "$top/bench/FirstFrameProbe.c" -lX11
export ALSOFT_DRIVERS=null
cd "$top"

# Start-up: process start to the first frame on screen, five runs, the median; peak RSS of the
# last run, read while it shows the title (default N and K), then Esc quits it.
times=()
peak=0
for run in 1 2 3 4 5; do
  start=$(date +%s%N)
  "$build/game" &
  pid=$!
  if ms=$("$build/first_frame_probe" "$pid" "$start" 20000); then times+=("$ms"); fi
  sleep 2
  peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
  xdotool mousemove 640 400 keydown Escape sleep 0.2 keyup Escape >/dev/null 2>&1 || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
if [ ${#times[@]} -gt 0 ]; then
  export GAME_BENCH_FIRST_FRAME_MS=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
fi
export GAME_BENCH_PEAK_RSS_KB=$peak

# The same for an empty window on the same libraries: the floor under both figures.
base_times=()
for run in 1 2 3 4 5; do
  start=$(date +%s%N)
  "$build/game_bench" --idle-window >"$build/idle-window.out" &
  pid=$!
  if ms=$("$build/first_frame_probe" "$pid" "$start" 20000); then base_times+=("$ms"); fi
  wait "$pid" || true
done
export GAME_BENCH_BASE_RSS_KB=$(cat "$build/idle-window.out")
if [ ${#base_times[@]} -gt 0 ]; then
  export GAME_BENCH_BASE_FIRST_FRAME_MS=$(printf '%s\n' "${base_times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
fi

echo "machine: $(lscpu | awk -F: '/Model name/ {gsub(/^ +/, "", $2); print $2}'), $(nproc) cores," \
  "$(free -g | awk '/Mem:/ {print $2}') GiB; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "start-up runs (ms): ${times[*]:-none}; empty window: ${base_times[*]:-none}"
"$build/game_bench" "$@"
