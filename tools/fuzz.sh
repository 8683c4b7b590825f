#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz and runs each for a
# bounded time on its seed corpus under fuzz/corpus/<target> (fuzz/make_corpus.py writes the
# generated seeds). New inputs go to a scratch corpus in the build directory; the inputs of faults
# of ours land in build-fuzz/findings/<target>. Afterwards each target says whether it found a
# fault, its run statistics, the reads its model files stopped in their own processes (no fault
# of ours) and how many of our own functions (those under src/) its corpus reaches. The last line
# is the verdict: passed, or FAILED with the targets that failed.
# Usage: tools/fuzz.sh [seconds-per-target (default 60)] [target...]
# GAME_FUZZ_BUILD_DIR: the build (build-fuzz in the repository by default); GAME_FUZZ_JOBS: build
# jobs; GAME_FUZZ_TARGET_DIR: run the target programs found in this folder, building nothing.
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

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$top"/fuzz/Fuzz*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
programs=${GAME_FUZZ_TARGET_DIR:-$build}
if [ -z "${GAME_FUZZ_TARGET_DIR:-}" ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DGAME_FUZZ=ON -DGAME_TESTS=OFF -DGAME_BENCH=OFF \
      -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" \
      -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  fi
  cmake --build "$build" -j"${GAME_FUZZ_JOBS:-$(nproc)}" --target "${targets[@]}"
fi

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export LSAN_OPTIONS="suppressions=$top/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="suppressions=$top/tools/ubsan.supp:print_stacktrace=1:halt_on_error=1"
export ALSOFT_DRIVERS=null

# Reads the -print_coverage=1 report in a log and prints the share of this target's src/
# functions covered: each target links its own set of them, so the totals differ from target to
# target.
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
      if (!all) { print "   coverage: no report"; exit }
      printf "   coverage: %d of the %d src/ functions in this target (%.0f%%):", hit, all, 100 * hit / all
      n = 0; for (d in total) names[++n] = d
      for (i = 2; i <= n; i++) for (j = i; j > 1 && names[j-1] > names[j]; j--) { x = names[j]; names[j] = names[j-1]; names[j-1] = x }
      for (i = 1; i <= n; i++) printf " %s %d/%d", names[i], covered[names[i]] + 0, total[names[i]]
      printf "\n"
    }' "$1"
}

# The fuzzer's own statistics: the last block in the log.
run_stats() {
  awk '/^stat::number_of_executed_units:/ { runs = $2 } /^stat::new_units_added:/ { added = $2 }
       /^stat::peak_rss_mb:/ { rss = $2 }
       END { printf "   runs %d, new inputs %d, peak RSS %d MB\n", runs, added, rss }' "$1"
}

# A finding is a fault of the fuzzer's own process (the game's code): a crash, a hang past the
# timeout, a leak or too much memory, which ends it with a failure and the input written under
# findings/. A model file that crashes, hangs or floods a reading process ends only that
# process, a program of its own spawned per file: the game reports the read as stopped and goes
# on, and such reads are counted apart. The timeout stays above a reading process's bound
# (10 s), so a read that is stopped on time is no timeout, and no slow-unit files are written
# below it.
failed=()
for t in "${targets[@]}"; do
  seeds="$top/fuzz/corpus/$t"
  work="$build/corpus/$t"
  findings="$build/findings/$t"
  log="$build/$t.log"
  mkdir -p "$work" "$findings" "$seeds"
  dict=()
  [ -f "$top/fuzz/$t.dict" ] && dict=(-dict="$top/fuzz/$t.dict")
  echo "== $t: ${seconds}s"
  limits=(-timeout=30 -report_slow_units=30 -rss_limit_mb=2048 -malloc_limit_mb=1024 -max_len=4096)
  code=0
  "$programs/$t" "$work" "$seeds" "${dict[@]}" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -print_coverage=1 -artifact_prefix="$findings/" >"$log" 2>&1 || code=$?
  if [ "$code" != 0 ]; then
    written=$(sed -n 's/^.*Test unit written to //p' "$log" | tr '\n' ' ')
    written=${written% }
    echo "!! $t: a fault of ours (exit status $code): ${written:-no input written}; see $log"
    failed+=("$t")
    # A run that ended on a fault printed no coverage: replay the corpus for it.
    "$programs/$t" "$work" "$seeds" "${limits[@]}" -runs=0 -print_coverage=1 >"$build/$t.coverage.log" 2>&1 || true
  else
    echo "   no fault of ours"
    cp "$log" "$build/$t.coverage.log"
  fi
  run_stats "$log"
  stopped=$(grep -c "stopped the importer" "$log" || true)
  [ "$stopped" != 0 ] && echo "   contained, not findings: $stopped reads stopped in their reading process (a crash, or past its time or memory)"
  src_share "$build/$t.coverage.log"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]}; their inputs in $build/findings"
  exit 1
fi
echo "fuzz: passed: ${targets[*]}"
