#!/usr/bin/env bash
# Builds everything if needed and runs the whole test suite (under Xvfb when there is no display),
# then the same suite built with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer.
# GAME_SANITIZE_TESTS=0 skips the sanitizer run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${GAME_BUILD_DIR:-$top/build}
"$top/tools/setup.sh" "$build"
cd "$build"
# -noreset: the tests connect and disconnect one after another, and a server that resets
# whenever its last client leaves refuses the next connection for a moment.
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure -j2 "$@"
else
  ctest --output-on-failure -j2 "$@"
fi
if [ "${GAME_SANITIZE_TESTS:-1}" != 0 ]; then
  "$top/tools/sanitize.sh" "$@"
fi
