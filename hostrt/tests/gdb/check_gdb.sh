#!/usr/bin/env bash
# The gdb extension's tests: gdb in batch mode on gdb_target, each session's output checked for
# the lines the commands must print, then on two conformance programs as the project builds them
# (optimised), one whose blocks synchronise and one whose blocks do not.
# Usage: check_gdb.sh GDB PROGRAM SOURCE [TILED_MATMUL VECTOR_ADD_2D CONFORMANCE_DIR]
set -uo pipefail
gdb=$1
prog=$2
src=$3
tiled=${4:-}
vector=${5:-}
conf_dir=${6:-}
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
  local -a ex=(-iex "add-auto-load-safe-path $prog" -iex "add-auto-load-safe-path $tiled"
    -iex "add-auto-load-safe-path $vector" -ex "set pagination off"
    -ex "set environment KIVCUDA_HOST_THREADS=1" -ex "set environment KIVCUDA_HOST_SCHEDULE=$schedule")
  while IFS= read -r c; do ex+=(-ex "$c"); done <<<"$cmds"
  out=$(timeout 120 "$gdb" -batch -nx "${ex[@]}" --args "${target:-$prog}" "$@" 2>&1)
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

if [ -n "$tiled" ]; then
  target=$tiled
  for schedule in forward shuffle:3; do
    session_name="tiled_matmul, $schedule"
    # Under shuffle block (0,0) comes anywhere in the order: any block's thread, so that gdb does
    # not stop thousands of times to test the condition.
    listing="kivcu threads"
    where=" && ::blockIdx.x == 0 && ::blockIdx.y == 0"
    [ "$schedule" = forward ] || { listing="kivcu kernel"; where=""; }
    tl=$(grep -n "acc += as" "$conf_dir/tiled_matmul.cu" | cut -d: -f1)
    bl=$((tl + 1))
    session "$session_name" "$schedule" <<EOF2
break tiled_matmul.cu:$tl if ::threadIdx.x == 2 && ::threadIdx.y == 1$where
run
kivcu kernel
$listing
kivcu thread (7,3,0)
print \$threadIdx.y
kivcu thread
delete
continue
EOF2
    expect "the launch" "^Kernel matmul_kf grid \(13,13,1\) block \(16,16,1\) shared 0 bytes stream 0x0 device 0$"
    if [ "$schedule" = forward ]; then
      expect "the running thread" "^\* thread \(2,1,0\) +running +matmul_kf at tiled_matmul.cu:$tl$"
      expect "a thread at a barrier" "^  thread \([0-9]+,[0-9]+,0\) +at barrier +matmul_kf at tiled_matmul.cu:($((tl - 1))|$bl)$"
    fi
    expect "the shown thread" "^\[Switching to GPU thread \(7,3,0\) block \([0-9]+,[0-9]+,0\)\]$"
    expect "its position" "^\\\$1 = 3$"
    expect "the program's result" "^tiled_matmul: ok$"
  done
  target=$vector
  session_name="vector_add_2d, shuffle:3"
  session "$session_name" shuffle:3 <<EOF2
break vector_add_2d.cu:10 if ::blockIdx.x == 1 && ::threadIdx.x == 3 && ::threadIdx.y == 2
run
kivcu kernel
kivcu block
kivcu threads
delete
continue
EOF2
  expect "the launch" "^Kernel add_kf grid \(32,88,1\) block \(32,8,1\) shared 0 bytes stream 0x0 device 0$"
  expect "the block in a loop" "^Block \(1,[0-9]+,0\) of kernel add_kf, blockDim \(32,8,1\): threads in a loop; 1 running$"
  expect "the running thread" "^\* thread \(3,2,0\) +running +add_kf at vector_add_2d.cu:10$"
  expect "the program's result" "^vector_add_2d: ok$"
  target=
fi

if [ "$fails" -ne 0 ]; then
  echo "$fails check(s) failed"
  exit 1
fi
echo "gdb extension: every check passed"
