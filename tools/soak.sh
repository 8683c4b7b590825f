#!/usr/bin/env bash
# Soak runs. The long form runs the whole game in-process (game_bench --soak) for an hour of
# game time with random play, rebuilds and device losses, and checks memory, open files and
# the statistics counts. The real form runs the game executable under Xvfb with random xdotool
# input (clicks, R = - 0 9 S, right drags, wheel), minimising and restoring its window, and
# checks that it keeps running with flat memory and open files.
# Usage: tools/soak.sh [game-seconds for the long form (3600)] [wall seconds for the real form (600)]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${GAME_SOAK_BUILD_DIR:-$top/build-bench}
game_seconds=${1:-3600}
real_seconds=${2:-600}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$@"
fi
GAME_BUILD_DIR=$build GAME_CMAKE_ARGS="-DGAME_TESTS=OFF -DGAME_BENCH=ON" "$top/tools/setup.sh" "$build" >/dev/null
export ALSOFT_DRIVERS=null
cd "$top"
status=0

if [ "$game_seconds" != 0 ]; then
  echo "== in-process soak: $game_seconds s of game time"
  "$build/game_bench" --soak "$game_seconds" --updates-per-frame 64 || status=1
fi

if [ "$real_seconds" != 0 ]; then
  echo "== real executable: $real_seconds s"
  "$build/game" &
  pid=$!
  for _ in $(seq 1 100); do xdotool search --pid "$pid" >/dev/null 2>&1 && break; sleep 0.1; done
  window=$(xdotool search --pid "$pid" | head -1)
  xdotool mousemove 640 400 key space sleep 0.2 key space sleep 0.2 key space
  end=$(( $(date +%s) + real_seconds ))
  next_sample=0
  warm_rss=0 warm_fds=0 max_rss=0 max_fds=0 minimised=0
  start=$(date +%s)
  while [ "$(date +%s)" -lt "$end" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then echo "!! the game ended"; status=1; break; fi
    case $(( RANDOM % 10 )) in
      0|1|2|3) xdotool mousemove $(( 440 + RANDOM % 400 )) $(( 200 + RANDOM % 400 )) mousedown 1 sleep 0.1 mouseup 1 ;;
      4) xdotool key "$(printf '%s\n' r equal minus 0 9 s space | shuf -n 1)" ;;
      5|6) xdotool mousemove 640 400 mousedown 3 mousemove_relative -- $(( RANDOM % 200 - 100 )) $(( RANDOM % 200 - 100 )) sleep 0.2 mouseup 3 ;;
      7) xdotool click $(( 4 + RANDOM % 2 )) ;;
      8) if [ $(( RANDOM % 20 )) -eq 0 ]; then
           xdotool windowminimize "$window" windowunmap "$window" sleep 1 windowmap "$window" windowactivate "$window" 2>/dev/null || true
           minimised=$(( minimised + 1 ))
         fi ;;
      *) sleep 0.1 ;;
    esac
    now=$(date +%s)
    if [ "$now" -ge "$next_sample" ]; then
      rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
      fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
      # Warm after two minutes: by then every board size has been built and drawn.
      if [ $(( now - start )) -ge 120 ]; then
        if [ "$warm_rss" = 0 ]; then warm_rss=$rss; warm_fds=$fds; fi
        [ "$rss" -gt "$max_rss" ] && max_rss=$rss
        [ "$fds" -gt "$max_fds" ] && max_fds=$fds
      fi
      echo "real: $(( now - start )) s, rss ${rss} KiB, open files $fds, minimised $minimised times"
      next_sample=$(( now + 30 ))
    fi
  done
  if kill -0 "$pid" 2>/dev/null; then
    xdotool mousemove 640 400 keydown Escape sleep 0.2 keyup Escape
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then echo "!! Esc did not end the game"; kill "$pid"; status=1; fi
    wait "$pid" || { echo "!! exit status $?"; status=1; }
  fi
  echo "real: warm rss $warm_rss KiB, max $max_rss KiB; warm open files $warm_fds, max $max_fds"
  if [ "$warm_rss" != 0 ] && [ $(( max_rss - warm_rss )) -gt 32768 ]; then echo "!! resident memory grew"; status=1; fi
  if [ "$warm_fds" != 0 ] && [ "$max_fds" -gt "$warm_fds" ]; then echo "!! open files grew"; status=1; fi
fi
exit $status
