#!/usr/bin/env bash
# Runs a reduced dieharder battery on the raw output of each generator of the library and writes
# a results table into docs/random.md (between the dieharder markers).
#
#   scripts/dieharder.sh [GENERATOR ...]
#
# Generators: xs64ss xs128pp xs128pp_hi splitmix64 dpr32 (all by default); see
# scripts/dieharder_feed.cpp for how each one's output becomes a stream of 32-bit words.
# Environment:
#   DIEHARDER_TESTS  dieharder test numbers to run (default: the set below, about a minute per
#                    generator; the slow Marsaglia-Tsang GCD test and the suspect or "do not use"
#                    tests are left out)
#   DIEHARDER_SEED   seed handed to every generator (default 20261220)
#   DIEHARDER_JOBS   generators tested side by side (default 2)
#   DIEHARDER_OUT    directory for the raw dieharder logs (default build/dieharder)
# Needs g++ and dieharder (Debian package "dieharder"); not part of CI.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tests="${DIEHARDER_TESTS:-0 1 2 3 4 8 9 10 11 12 13 15 16 100 101 102 203 205 206 209}"
seed="${DIEHARDER_SEED:-20261220}"
jobs="${DIEHARDER_JOBS:-2}"
out="${DIEHARDER_OUT:-$root/build/dieharder}"
gens=("$@")
if [ ${#gens[@]} -eq 0 ]; then gens=(xs64ss xs128pp xs128pp_hi splitmix64 dpr32); fi

command -v dieharder >/dev/null || { echo "dieharder not found" >&2; exit 1; }
mkdir -p "$out"
feed="$out/dieharder_feed"
g++ -O2 -std=c++17 -I "$root/include" -I "$root/hostrt/include" \
  "$root/scripts/dieharder_feed.cpp" -o "$feed"

# One generator: every test in turn; -Y 1 re-runs a test that comes out WEAK with more samples
# until it passes or fails clearly.
run_generator() {
  local gen="$1" log="$out/$1.log"
  : >"$log"
  for d in $tests; do
    # The feeder ends with a broken pipe when dieharder has read enough.
    { "$feed" "$gen" "$seed" 2>/dev/null || true; } | dieharder -g 200 -d "$d" -Y 1 >>"$log" 2>&1
  done
  echo "done: $gen" >&2
}

running=0
for gen in "${gens[@]}"; do
  run_generator "$gen" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

# The table: one row per generator. A test prints one verdict per p-value (several for the tests
# with several tuple sizes); with -Y 1 a test that came out weak is printed again, whole, with
# more samples, so for each test only the lines of its largest sample count are final.
table="$out/table.md"
{
  echo "| generator | p-values passed | weak | failed | tests with a failure |"
  echo "|---|---|---|---|---|"
  for gen in "${gens[@]}"; do
    awk -F'|' -v gen="$gen" '
      NF >= 6 && $6 ~ /PASSED|WEAK|FAILED/ {
        name = $1; gsub(/ /, "", name); ps = $4 + 0; v = $6; gsub(/ /, "", v);
        if (!(name in maxps)) order[++ntests] = name
        if (ps > maxps[name]) maxps[name] = ps
        ++n; lname[n] = name; lps[n] = ps; lv[n] = v
      }
      END {
        p = w = f = total = 0
        for (i = 1; i <= n; ++i) {
          if (lps[i] != maxps[lname[i]]) continue
          ++total
          if (lv[i] == "PASSED") ++p; else if (lv[i] == "WEAK") ++w; else { ++f; bad[lname[i]] = 1 }
        }
        failed = ""
        for (t = 1; t <= ntests; ++t) if (order[t] in bad) failed = failed (failed == "" ? "" : ", ") order[t]
        printf "| %s | %d of %d | %d | %d | %s |\n", gen, p, total, w, f, (failed == "" ? "none" : failed)
      }' "$out/$gen.log"
  done
} >"$table"
cat "$table"

doc="$root/docs/random.md"
if grep -q '<!-- dieharder-begin -->' "$doc" 2>/dev/null; then
  awk -v table="$table" '
    /<!-- dieharder-begin -->/ { print; while ((getline line < table) > 0) print line; skip = 1; next }
    /<!-- dieharder-end -->/ { skip = 0 }
    !skip' "$doc" >"$doc.tmp"
  mv "$doc.tmp" "$doc"
  echo "table written to $doc" >&2
fi
