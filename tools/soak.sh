#!/usr/bin/env bash
# Soak runs. The long form runs the whole game in-process (game_bench --soak) through its own main
# loop for an hour of game time, from the title screen on, with random play through the X server,
# rebuilds and device losses, and checks the game's own reports, memory and open files. The real
# form runs the game executable under Xvfb with random xdotool input (clicks, R = - 0 9 S, right
# drags, wheel), minimising and restoring its window; it checks that the game keeps answering
# (pressing S must change its picture), with flat memory and open files, and that Esc ends it.
# A game that stops answering, or will not end, is killed: nothing here waits without a bound. A
# game that ends before it is sent Esc, a failed screenshot, or any other failure fails the soak.
# Usage: tools/soak.sh [game-seconds for the long form (3600)] [wall seconds for the real form (600)]
# GAME_SOAK_GAME: the program to run as the game in the real form (the build's game by default);
# GAME_SOAK_MINIMISE=0: leave its window alone; GAME_SOAK_BUILD_DIR: the build (build-bench);
# GAME_SOAK_CAPTURE: the program that takes the screenshots, given the area (WxH+X+Y) of the
# screen to write to its output as raw pixels (import by default).
# The last line is the verdict, passed or FAILED, with the checks that ran and those that did not
# (memory and open files are checked only in a real run longer than its two minutes of warm-up).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${GAME_SOAK_BUILD_DIR:-$top/build-bench}
# Program binaries and shader caches go to a cache folder of this build, not the user's.
export XDG_CACHE_HOME=$build/xdg-cache
game_seconds=${1:-3600}
real_seconds=${2:-600}
game=${GAME_SOAK_GAME:-$build/game}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$@"
fi
if [ "$game_seconds" != 0 ] || [ -z "${GAME_SOAK_GAME:-}" ]; then
  GAME_BUILD_DIR=$build GAME_CMAKE_ARGS="-DGAME_TESTS=OFF -DGAME_BENCH=ON" "$top/tools/setup.sh" "$build" >/dev/null
fi
export ALSOFT_DRIVERS=null
cd "$top"
status=0
ran=() skipped=()

if [ "$game_seconds" != 0 ]; then
  echo "== in-process soak: $game_seconds s of game time"
  "$build/game_bench" --soak "$game_seconds" || status=1
  ran+=("in-process soak of $game_seconds s (reports, memory, open files)")
else
  skipped+=("in-process soak")
fi

# X tools with a bound: a server or a window that stops answering cannot stop the soak.
x() { timeout 10 "$@" >/dev/null 2>&1; }
# Running, stopped or stuck, but not ended (a zombie has ended).
alive() {
  local state=Z
  kill -0 "$pid" 2>/dev/null && read -r _ _ state _ <"/proc/$pid/stat" 2>/dev/null
  [ "$state" != Z ]
}
# Waits up to the given seconds for the game to end; false if it has not.
ends_within() {
  local deadline=$(( $(date +%s) + $1 ))
  while alive; do
    [ "$(date +%s)" -ge "$deadline" ] && return 1
    sleep 0.2
  done
}
# A screenshot of the screen's area named, as raw pixels on the output, with a bound.
capture=${GAME_SOAK_CAPTURE:-import}
shoot() {
  if [ -n "${GAME_SOAK_CAPTURE:-}" ]; then timeout 10 "$capture" "$1"; else timeout 10 import -window root -crop "$1" rgb:-; fi
}
# A checksum of the window's top left corner, where the statistics are drawn; false, with nothing
# printed, when the screenshot fails or is empty.
corner() {
  local shot sum
  shot=$(mktemp)
  shoot "400x120+$wx+$wy" >"$shot" 2>/dev/null && [ -s "$shot" ] && sum=$(md5sum <"$shot")
  rm -f "$shot"
  [ -n "${sum:-}" ] && echo "$sum"
}
# Pressing S shows or hides the statistics: a game that answers changes its picture within 3 s.
# 0 when it does, 1 when it does not, 2 when a screenshot fails.
answers() {
  local before after
  before=$(corner) || return 2
  x xdotool mousemove $(( wx + 640 )) $(( wy + 400 )) keydown s sleep 0.15 keyup s
  for _ in 1 2 3 4 5 6; do
    sleep 0.5
    after=$(corner) || return 2
    [ "$after" != "$before" ] && return 0
  done
  return 1
}
# Esc, then SIGTERM, then SIGKILL, each with a bound. A game that has ended before Esc ended by
# itself, which fails the soak; escaped=1 once Esc was sent.
end_game() {
  local how
  escaped=0
  if ! alive; then echo "!! the game ended by itself before the end of the run"; status=1; fi
  for how in escape TERM KILL; do
    alive || break
    case $how in
      escape) x xdotool mousemove $(( wx + 640 )) $(( wy + 400 )) keydown Escape sleep 0.2 keyup Escape
              escaped=1 ;;
      *) echo "!! sending SIG$how to the game"; kill -s "$how" "$pid" 2>/dev/null || true; status=1 ;;
    esac
    ends_within 5 && break
  done
  local code=0
  wait "$pid" || code=$?
  if [ "$code" != 0 ]; then echo "!! exit status $code"; status=1; fi
}

if [ "$real_seconds" != 0 ]; then
  echo "== real executable: $real_seconds s"
  errors=$(mktemp)
  "$game" >/dev/null 2>"$errors" &
  pid=$!
  echo "real: game pid $pid"
  window=
  deadline=$(( $(date +%s) + 60 ))
  while [ -z "$window" ] && alive && [ "$(date +%s)" -lt "$deadline" ]; do
    sleep 0.2
    window=$(timeout 10 xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1 || true)
  done
  wx=0 wy=0
  if [ -n "$window" ]; then
    eval "$(timeout 10 xdotool getwindowgeometry --shell "$window" | grep -E '^[XY]=')"
    wx=$X wy=$Y
  else
    echo "!! the game showed no window"; status=1
  fi
  end=$(( $(date +%s) + real_seconds ))
  start=$(date +%s)
  next_sample=0 next_probe=0
  warm_rss=0 warm_fds=0 max_rss=0 max_fds=0 minimised=0 probes=0
  while [ -n "$window" ] && [ "$(date +%s)" -lt "$end" ]; do
    alive || break
    now=$(date +%s)
    if [ "$now" -ge "$next_probe" ]; then
      answer=0
      answers || answer=$?
      if [ "$answer" = 2 ]; then echo "!! a screenshot of the game's window failed ($capture)"; status=1; break; fi
      if [ "$answer" != 0 ]; then echo "!! the game stopped answering: pressing S changed nothing on its window"; status=1; break; fi
      probes=$(( probes + 1 ))
      echo "real: $(( now - start )) s, the game answered (probe $probes)"
      next_probe=$(( $(date +%s) + 5 ))
    fi
    case $(( RANDOM % 10 )) in
      0|1|2|3) x xdotool mousemove $(( wx + 440 + RANDOM % 400 )) $(( wy + 200 + RANDOM % 400 )) mousedown 1 sleep 0.1 mouseup 1 ;;
      4) key=$(printf '%s\n' r equal minus 0 9 s space | shuf -n 1)
         x xdotool keydown "$key" sleep 0.12 keyup "$key" ;;
      5|6) x xdotool mousemove $(( wx + 640 )) $(( wy + 400 )) mousedown 3 mousemove_relative -- $(( RANDOM % 200 - 100 )) $(( RANDOM % 200 - 100 )) sleep 0.2 mouseup 3 ;;
      7) x xdotool click $(( 4 + RANDOM % 2 )) ;;
      8) if [ "${GAME_SOAK_MINIMISE:-1}" != 0 ] && [ $(( RANDOM % 20 )) -eq 0 ]; then
           x xdotool windowminimize "$window" windowunmap "$window" sleep 1 windowmap "$window" windowactivate "$window" || true
           minimised=$(( minimised + 1 ))
           next_probe=0  # it must answer again after its window comes back
         fi ;;
      *) sleep 0.1 ;;
    esac
    now=$(date +%s)
    if [ "$now" -ge "$next_sample" ]; then
      # A game that has just ended has neither: the next round of the loop says it ended.
      rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || true
      rss=${rss:-0}
      fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l) || fds=0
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
  end_game
  [ -s "$errors" ] && sed 's/^/real: game: /' "$errors"
  rm -f "$errors"
  ran+=("real game answering S ($probes probes, minimised $minimised times)")
  [ "$escaped" = 1 ] && ran+=("real game ending on Esc")
  if [ "$warm_rss" != 0 ]; then
    echo "real: warm rss $warm_rss KiB, max $max_rss KiB; warm open files $warm_fds, max $max_fds"
    if [ $(( max_rss - warm_rss )) -gt 32768 ]; then echo "!! resident memory grew"; status=1; fi
    if [ "$max_fds" -gt "$warm_fds" ]; then echo "!! open files grew"; status=1; fi
    ran+=("real game's memory and open files after warm-up")
  else
    skipped+=("real game's memory and open files (the run ended within its 120 s warm-up)")
  fi
else
  skipped+=("real game")
fi
verdict=passed
[ "$status" = 0 ] || verdict=FAILED
line="soak: $verdict; checked: $(IFS=';'; echo "${ran[*]:-nothing}" | sed 's/;/; /g')"
[ ${#skipped[@]} -gt 0 ] && line="$line; not checked: $(IFS=';'; echo "${skipped[*]}" | sed 's/;/; /g')"
echo "$line"
exit $status
