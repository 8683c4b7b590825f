#!/usr/bin/env bash
# Builds the whole test suite under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
# in build-asan and runs it (under Xvfb when there is no display).
# Usage: tools/sanitize.sh [ctest arguments...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${GAME_ASAN_BUILD_DIR:-$top/build-asan}

# Third-party libraries (Mesa, fontconfig, SDL, OpenAL) keep or leak memory of their own; the
# suppression files name those libraries only, never our code.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:verify_asan_link_order=0:print_suppressions=0"
export LSAN_OPTIONS="suppressions=$top/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="suppressions=$top/tools/ubsan.supp:print_stacktrace=1:halt_on_error=1"
# Mesa unloads its driver when the last context goes, and LeakSanitizer then meets blocks the
# driver still held with no module left to name them by. Loaded from the start, the driver stays
# to the end and its blocks are reachable as they should be.
for driver in /usr/lib/*/dri/swrast_dri.so; do
  [ -f "$driver" ] && export LD_PRELOAD="$driver${LD_PRELOAD:+ $LD_PRELOAD}"
  break
done

LD_PRELOAD= GAME_BUILD_DIR=$build GAME_CMAKE_ARGS="-DGAME_SANITIZE=ON -DGAME_BENCH=OFF" \
  "$top/tools/setup.sh" "$build" >/dev/null

cd "$build"
start=$(date +%s)
status=0
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure -j"${GAME_ASAN_JOBS:-2}" "$@" || status=$?
else
  ctest --output-on-failure -j"${GAME_ASAN_JOBS:-2}" "$@" || status=$?
fi
echo "sanitize: ctest took $(( $(date +%s) - start )) s"
exit $status
