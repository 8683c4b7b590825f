#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz and runs each for a
# bounded time on its seed corpus under fuzz/corpus/<target> (fuzz/make_corpus.py writes the
# generated seeds). New inputs go to a scratch corpus in the build directory; crashes land in
# build-fuzz/findings/<target>. Afterwards each target's line says how many of our own functions
# (those under src/) its corpus reaches, in all and per directory.
# Usage: tools/fuzz.sh [seconds-per-target (default 60)] [target...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${GAME_FUZZ_BUILD_DIR:-$top/build-fuzz}
# Program binaries and shader caches go to a cache folder of this build, not the user's.
export XDG_CACHE_HOME=$build/xdg-cache
seconds=${1:-60}
shift || true

# Most targets draw on a real device: give them a display when there is none.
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

# Reads libFuzzer's -print_coverage=1 report and prints the share of src/ functions covered.
src_share() {
  awk -v src="$top/src/" '
    /^(COVERED|UNCOVERED)_FUNC:/ {
      where = $NF
      if (index(where, src) != 1) next
      key = $0; sub(/^[A-Z_]+: hits: [0-9]+ edges: [0-9]+\/[0-9]+ /, "", key)
      if (key in seen) next
      seen[key] = 1
      dir = substr(where, length(src) + 1); sub(/\/.*/, "", dir)
      total[dir]++; all++
      if ($1 == "COVERED_FUNC:") { covered[dir]++; hit++ }
    }
    END {
      if (!all) { print "   no coverage report"; exit }
      printf "   src/ functions covered: %d of %d (%.0f%%):", hit, all, 100 * hit / all
      n = 0; for (d in total) names[++n] = d
      for (i = 2; i <= n; i++) for (j = i; j > 1 && names[j-1] > names[j]; j--) { x = names[j]; names[j] = names[j-1]; names[j-1] = x }
      for (i = 1; i <= n; i++) printf " %s %d/%d", names[i], covered[names[i]] + 0, total[names[i]]
      printf "\n"
    }' "$1"
}

status=0
for t in "${targets[@]}"; do
  seeds="$top/fuzz/corpus/$t"
  work="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$work" "$findings" "$seeds"
  dict=()
  [ -f "$top/fuzz/$t.dict" ] && dict=(-dict="$top/fuzz/$t.dict")
  echo "== $t: ${seconds}s"
  limits=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 -max_len=4096)
  if ! "$build/$t" "$work" "$seeds" "${dict[@]}" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
       -print_coverage=1 -artifact_prefix="$findings/" >"$build/$t.log" 2>&1; then
    echo "!! $t found a fault: see $build/$t.log and $findings/"
    status=1
    # A run that ended on a fault printed no coverage: replay the corpus for it.
    "$build/$t" "$work" "$seeds" "${limits[@]}" -runs=0 -print_coverage=1 >"$build/$t.coverage.log" 2>&1 || true
  else
    cp "$build/$t.log" "$build/$t.coverage.log"
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb|new_units_added)' "$build/$t.log" | tr '\n' ' '
  echo
  src_share "$build/$t.coverage.log"
done
exit $status
