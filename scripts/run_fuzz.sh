#!/usr/bin/env bash
# Builds the fuzz preset and runs the libFuzzer targets, one per core at a time up to three (each
# is one process on one thread; KIVCUDA_FUZZ_JOBS sets the number), for a bounded time each
# (KIVCUDA_FUZZ_SECONDS, default 25), with fuzz/TARGET.dict as its dictionary where there is one.
# Arguments name the targets to run (default: all). Exits non-zero on the first finding; the input
# that caused it is kept in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${KIVCUDA_FUZZ_SECONDS:-25}"
jobs="${KIVCUDA_FUZZ_JOBS:-$(($(nproc) < 3 ? $(nproc) : 3))}"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_ndarray fuzz_cuarray fuzz_curarray fuzz_hostrt_memory fuzz_hostrt_api fuzz_translate)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${KIVCUDA_FUZZ_BUILD_JOBS:-$(nproc)}"

out=build/fuzz
mkdir -p "$out/findings" "$out/logs"
export KIVCUDA_HOST_THREADS=1

run_one() {
  local t="$1"
  local dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  mkdir -p "$out/corpus/$t"
  "$out/fuzz/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 "${dict[@]}" \
    -artifact_prefix="$out/findings/$t-" -print_final_stats=1 "$out/corpus/$t" \
    >"$out/logs/$t.log" 2>&1
}

status=0
for ((i = 0; i < ${#targets[@]}; i += jobs)); do
  pids=()
  names=()
  for t in "${targets[@]:i:jobs}"; do
    run_one "$t" &
    pids+=($!)
    names+=("$t")
  done
  for j in "${!pids[@]}"; do
    t="${names[$j]}"
    if wait "${pids[$j]}"; then
      echo "$t: $(grep -E '^Done [0-9]+ runs' "$out/logs/$t.log" || echo 'no summary')"
    else
      echo "$t: FINDING (log $out/logs/$t.log)"
      grep -E 'check failed|ERROR|SUMMARY|runtime error' "$out/logs/$t.log" | head -20 || true
      tail -n 5 "$out/logs/$t.log"
      status=1
    fi
  done
done
exit "$status"
