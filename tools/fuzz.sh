#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz and runs each for a
# bounded time on its seed corpus under fuzz/corpus/<target>. New inputs go to a scratch corpus
# in the build directory; crashes land in build-fuzz/findings/<target>.
# Usage: tools/fuzz.sh [seconds-per-target (default 60)] [target...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${GAME_FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${1:-60}
shift || true

# FuzzPng draws on a real device: give it a display when there is none.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$seconds" "$@"
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGAME_FUZZ=ON -DGAME_TESTS=OFF -DGAME_BENCH=OFF \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$top"/fuzz/Fuzz*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export LSAN_OPTIONS="suppressions=$top/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="suppressions=$top/tools/ubsan.supp:print_stacktrace=1:halt_on_error=1"
export ALSOFT_DRIVERS=null

status=0
for t in "${targets[@]}"; do
  seeds="$top/fuzz/corpus/$t"
  work="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$work" "$findings" "$seeds"
  dict=()
  [ -f "$top/fuzz/$t.dict" ] && dict=(-dict="$top/fuzz/$t.dict")
  echo "== $t: ${seconds}s"
  if ! "$build/$t" "$work" "$seeds" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -malloc_limit_mb=1024 -max_len=4096 -print_final_stats=1 -artifact_prefix="$findings/" \
       >"$build/$t.log" 2>&1; then
    echo "!! $t found a fault: see $build/$t.log and $findings/"
    status=1
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb|new_units_added)' "$build/$t.log" | tr '\n' ' '
  echo
done
exit $status
