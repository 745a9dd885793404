#!/usr/bin/env bash
# The gdb extension's tests: gdb in batch mode on gdb_target, each session's output checked for
# the lines the commands must print. Usage: check_gdb.sh GDB PROGRAM SOURCE
set -uo pipefail
gdb=$1
prog=$2
src=$3
line() { grep -n "mark: $1\$" "$src" | cut -d: -f1; }
after=$(line "after barrier")
barrier=$(line barrier)
assert_line=$(line assert)
overrun=$(line overrun)
fails=0

# A container without the right to trace cannot run these at all.
probe=$(timeout 60 "$gdb" -batch -nx -ex run --args /bin/true 2>&1)
if grep -q "ptrace: Operation not permitted" <<<"$probe"; then
  echo "gdb may not trace processes here: skipped"
  exit 77
fi

session() {  # session NAME SCHEDULE ARGS... -- gdb commands follow on stdin
  local name=$1 schedule=$2
  shift 2
  local cmds
  cmds=$(cat)
  local -a ex=(-iex "add-auto-load-safe-path $prog" -ex "set pagination off"
    -ex "set environment KIVCUDA_HOST_THREADS=1" -ex "set environment KIVCUDA_HOST_SCHEDULE=$schedule")
  while IFS= read -r c; do ex+=(-ex "$c"); done <<<"$cmds"
  out=$(timeout 120 "$gdb" -batch -nx "${ex[@]}" --args "$prog" "$@" 2>&1)
}

expect() {  # expect WHAT REGEX
  if ! grep -Eq -- "$2" <<<"$out"; then
    echo "FAIL [$session_name]: $1 (no line matching: $2); the session printed:"
    echo "$out" | sed 's/^/    /'
    fails=$((fails + 1))
  fi
}

for schedule in forward shuffle:3; do
  session_name="barrier, $schedule"
  session "$session_name" "$schedule" <<EOF2
break gdb_target.cu:$after if threadIdx.x == 3 && blockIdx.x == 0
run
kivcu kernel
kivcu block
kivcu threads
print mine
kivcu thread (6,0,0)
print mine
print \$threadIdx.x
kivcu thread
print mine
delete
continue
EOF2
  expect "the launch" "^Kernel staged_kf grid \(2,1,1\) block \(8,1,1\) shared 0 bytes stream 0x0 device 0$"
  expect "the block" "^Block \(0,0,0\) of kernel staged_kf, blockDim \(8,1,1\): threads on contexts; "
  expect "the running thread" "^\* thread \(3,0,0\) +running +.* at gdb_target.cu:$after$"
  expect "a thread parked at the barrier" "^  thread \([0-9],0,0\) +at barrier +.* at gdb_target.cu:$barrier$"
  # The running thread's local, then thread 6's as it computed it, then the running one's again.
  expect "the locals of each thread" "^\\\$1 = 37$"
  expect "the shown thread's local" "^\\\$2 = 67$"
  expect "the shown thread's position" "^\\\$3 = 6$"
  expect "back to the running thread" "^\\\$4 = 37$"
  expect "the program goes on after the switch" "^staged: cudaSuccess$"
done

session_name="fault"
session "$session_name" forward overrun <<EOF2
run
print i
kill
EOF2
expect "the stop in the faulting thread" "SIGSEGV.*|gdb_target.cu:$overrun"
expect "the faulting GPU thread" "^kivcu: SIGSEGV in kernel overrun_kf, block \(3906,0,0\), thread \(80,0,0\)$"
expect "its frame" "^\\\$1 = 1000016$"

session_name="assert"
session "$session_name" forward assert <<EOF2
run
print t
continue
EOF2
expect "the asserting thread" "^kivcu: assert or __trap in kernel asserting_kf, block \(0,0,0\), thread \(5,0,0\)$"
expect "its frame" "gdb_target.cu:$assert_line$"
expect "its local" "^\\\$1 = 5$"
expect "the launch's error" "^assert: cudaErrorAssert$"

if [ "$fails" -ne 0 ]; then
  echo "$fails check(s) failed"
  exit 1
fi
echo "gdb extension: every check passed"
