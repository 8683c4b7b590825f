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
cc -O2 -shared -fPIC -o "$build/swap_timer.so" "$top/bench/SwapTimer.c" -ldl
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
  "$build/game_bench" --peak-rss "$pid" >"$build/peak-rss.out"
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

# The frame as a player gets it. Keys as a player presses them, each held 0.1 s so that an update
# sees it however long the frames take: from the start-up settings (N=4) to N, the statistics on,
# and Space past the title, the rules and the controls into play.
play_keys() {
  local n=$1 keys=() k i
  xdotool mousemove 640 400 >/dev/null 2>&1 || true
  [ "$n" -lt 4 ] && keys+=(minus)
  for ((i = 4; i < n; ++i)); do keys+=(equal); done
  for k in "${keys[@]}" s space space space; do
    xdotool keydown "$k" sleep 0.1 keyup "$k" sleep 0.1 >/dev/null 2>&1 || true
  done
}

# One timed run of a program (the rest of the arguments): swap_timer.so times 300 frames swap to
# swap once it is in play with the statistics' rates settled, then the window is captured twice,
# 0.3 s apart, into $build/<kind>-<n>.png and <kind>-<n>-later.png, and the median frame (ms) printed with the CPU time a frame of the main
# thread and of the others. Both programs get the same clock reading for their random colours. A
# program that ends early or never shows a frame prints nothing.
real_loop_run() {
  local kind=$1 n=$2 log pid
  shift 2
  log=$build/swap-$kind-$n.log
  rm -f "$log" "$log.tmp" "$log.shown" "$build/$kind-$n.png" "$build/$kind-$n-later.png"
  GAME_SWAP_LOG=$log GAME_SWAP_TIME=1000000000 LD_PRELOAD=$build/swap_timer.so "$@" >"$build/$kind.out" 2>/dev/null &
  pid=$!
  for _ in $(seq 1 400); do
    { [ -f "$log.shown" ] || ! kill -0 "$pid" 2>/dev/null; } && break
    sleep 0.05
  done
  if [ -f "$log.shown" ]; then
    [ "$kind" = game ] && play_keys "$n"
    sleep 1.5
    kill -USR1 "$pid" 2>/dev/null || true
    for _ in $(seq 1 1200); do
      { [ -f "$log" ] || ! kill -0 "$pid" 2>/dev/null; } && break
      sleep 0.05
    done
    if [ -f "$log" ]; then
      import -window root -crop 1280x800+0+0 "$build/$kind-$n.png" 2>/dev/null || true
      sleep 0.3
      import -window root -crop 1280x800+0+0 "$build/$kind-$n-later.png" 2>/dev/null || true
    fi
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -f "$log" ] && echo "$(median $(awk '$1 != "cpu" {print $1}' "$log")) $(awk '$1 == "cpu" {print $2, $3}' "$log")"
  return 0
}

# The share of the cheapest loop's picture that is the game's, outside the statistics text (whose
# corner the loop printed as "text W H", with room for six more characters a line, as the rates'
# digits vary): pixels within 1% in colour, the better of the game's two captures (the pulsing
# cubes change between them). Nothing when a capture or the comparison failed.
same_share() {
  local n=$1 w h differ best="" shot
  read -r _ w h < <(grep '^text ' "$build/cheapest.out") || return 0
  mask() { convert "$1" -fill black -draw "rectangle 0,0 $((w + 47)),$((h - 1))" "$2"; }
  [ -f "$build/cheapest-$n.png" ] && mask "$build/cheapest-$n.png" "$build/cheapest-$n-masked.png" || return 0
  for shot in "$build/game-$n.png" "$build/game-$n-later.png"; do
    [ -f "$shot" ] && mask "$shot" "$build/game-$n-masked.png" || continue
    differ=$(compare -metric AE -fuzz 1% "$build/game-$n-masked.png" "$build/cheapest-$n-masked.png" null: 2>&1) || true
    [[ $differ =~ ^[0-9.e+]+$ ]] || continue
    best=$(awk -v d="$differ" -v w="$((w + 48))" -v h="$h" -v b="$best" \
      'BEGIN {s = 1 - d / (1280 * 800 - w * h); print (b == "" || s > b) ? s : b}')
  done
  [ -n "$best" ] && echo "$best"
  return 0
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

# The real loop: five rounds of pairs, the game then the cheapest loop at N = 3, 6, 9, each pair
# written as "pair <n> <game ms> <cheapest ms>" and "cpu <n> <game main, others> <cheapest main,
# others>" once both were timed; the pictures are compared in the first round.
rm -f "$build/real-loop.out"
for run in 1 2 3 4 5; do
  for n in 3 6 9; do
    read -r game_ms game_cpu < <(real_loop_run game "$n" "$build/game") || true
    read -r cheapest_ms cheapest_cpu < <(real_loop_run cheapest "$n" "$build/game_bench" --cheapest-loop "$n") || true
    if [ -n "$game_ms" ] && [ -n "$cheapest_ms" ]; then
      echo "pair $n $game_ms $cheapest_ms" >>"$build/real-loop.out"
      echo "cpu $n $game_cpu $cheapest_cpu" >>"$build/real-loop.out"
    fi
    if [ "$run" = 1 ]; then
      share=$(same_share "$n")
      [ -n "$share" ] && echo "same $n $share" >>"$build/real-loop.out"
    fi
  done
done
export GAME_BENCH_REAL_LOOP=$build/real-loop.out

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
