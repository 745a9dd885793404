#!/usr/bin/env bash
# Installs the library built in BUILD_DIR into a temporary prefix, then builds every project in
# examples/ against the installed package; on the host backend it also runs them (each checks
# its own results; mpi_ranks, where MPI is found, as a single rank without a launcher) and their
# CTest tests (user_kernel's run it under each kernel check). The examples are built with the
# compile and link flags BUILD_DIR was configured with, as docs/kernel-checks.md tells users of a sanitizer
# build (host-san, host-tsan) to build their own code.
# Usage: scripts/check_examples.sh BUILD_DIR
set -euo pipefail
build_dir="$(cd "$1" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

backend="$(sed -n 's/^KIVCUDA_BACKEND:STRING=//p' "$build_dir/CMakeCache.txt")"
cxx_flags="$(sed -n 's/^CMAKE_CXX_FLAGS:STRING=//p' "$build_dir/CMakeCache.txt")"
ld_flags="$(sed -n 's/^CMAKE_EXE_LINKER_FLAGS:STRING=//p' "$build_dir/CMakeCache.txt")"
case "$cxx_flags" in
  *-fsanitize=thread*) export KIVCUDA_HOST_THREADS=3 TSAN_OPTIONS="halt_on_error=1" ;;
  *-fsanitize=address*) export ASAN_OPTIONS="detect_leaks=1" ;;
esac
[ -z "$cxx_flags" ] || echo "compile flags: $cxx_flags; link flags: $ld_flags"
cmake --install "$build_dir" --prefix "$work/prefix" > /dev/null
echo "installed the $backend backend into $work/prefix"

# The builds (each example's configure and its compile or two, the compiles of the installed
# files below) run as many at a time as there are cores; the programs then run one by one, in
# order. `later NAME COMMAND...` starts one, its output in $work/NAME.log; `finish NAME` waits for
# it, shows what it wrote on standard error (a warning) and stops on its failure.
declare -A pending
later() {
  local name="$1"
  shift
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  ("$@" > "$work/$name.log" 2> "$work/$name.err") &
  pending[$name]=$!
}
finish() {
  local rc=0
  wait "${pending[$1]}" || rc=$?
  cat "$work/$1.err" >&2
  [ "$rc" -eq 0 ] || { cat "$work/$1.log"; echo "$1: failed (exit status $rc)"; exit 1; }
}
build_example() {
  cmake -S "$root/examples/$1" -B "$work/$1" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_EXE_LINKER_FLAGS="$ld_flags"
  # an optional dependency (MPI) is missing
  grep -q "$1 is left out" "$work/$1-build.log" || cmake --build "$work/$1"
}
examples=()
for ex in "$root"/examples/*/; do
  examples+=("$(basename "$ex")")
  later "${examples[-1]}-build" build_example "${examples[-1]}"
done

for name in "${examples[@]}"; do
  finish "$name-build"
  if grep -q "$name is left out" "$work/$name-build.log"; then
    grep "$name is left out" "$work/$name-build.log"
    continue
  fi
  if [ "$name" = mpi_ranks ] && [[ "$cxx_flags" == *-fsanitize* ]]; then
    # As in tests/mpi: Open MPI is not built for the sanitizers (its allocations at exit are
    # leaks to AddressSanitizer), and UBSan stops at the null store that probes the fault handler.
    echo "$name: built (not run under a sanitizer)"
    continue
  fi
  if [ "$backend" = "host" ]; then
    (cd "$work/$name" && "./$name")
    if [ -f "$work/$name/CTestTestfile.cmake" ]; then
      # Its tests, the copies kivcuda_add_schedule_tests made from the installed package included.
      ctest --test-dir "$work/$name" --output-on-failure | tee "$work/$name.ctest"
      if [ "$name" = user_kernel ] && ! grep -q '100% tests passed, 0 tests failed out of 7' "$work/$name.ctest"; then
        echo "user_kernel: expected its test, the copies under reverse and shuffle and one under each check"; exit 1
      fi
    fi
  else
    echo "$name: built (not run: the cuda backend needs a GPU)"
  fi
done

# The pkg-config file describes the same library: build one example with it alone.
flags="$(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs kivcuda)"
echo "pkg-config: $flags"
if [ "$backend" = "host" ]; then
  # shellcheck disable=SC2086 # the flags are words
  later array_file_pc g++ -std=c++17 $cxx_flags -x c++ "$root/examples/array_file/main.cu" -x none \
    $flags $ld_flags -o "$work/array_file_pc"
  # A CUDA program's own spelling, #include <cuda_runtime.h> included, against the installed files.
  # shellcheck disable=SC2086
  later device_query_pc g++ -std=c++17 $cxx_flags -x c++ "$root/conformance/device_query.cu" -x none \
    $flags $ld_flags -o "$work/device_query_pc"
  # The installed compiler driver: CUDA's launch and extern __shared__ spelling, compiled and
  # linked in one step, and in two (an object file, then the link).
  driver="$work/prefix/bin/kivcu-c++"
  # shellcheck disable=SC2086
  later block_reduce_driver "$driver" -O2 $cxx_flags "$root/conformance/block_reduce.cu" $ld_flags \
    -o "$work/block_reduce_driver"
  # shellcheck disable=SC2086
  later tiled_matmul.o "$driver" -O2 $cxx_flags -c "$root/conformance/tiled_matmul.cu" \
    -o "$work/tiled_matmul.o"
  finish array_file_pc
  (cd "$work" && ./array_file_pc)
  finish device_query_pc
  "$work/device_query_pc"
  finish block_reduce_driver
  "$work/block_reduce_driver"
  finish tiled_matmul.o
  # shellcheck disable=SC2086
  "$driver" $ld_flags "$work/tiled_matmul.o" -o "$work/tiled_matmul_driver"
  KIVCUDA_HOST_CHECK=all "$work/tiled_matmul_driver"
fi

# The array file reader installed with the package lists a record written here by hand:
# ndim 1, size 2, the floats 1 and 2.
reader="$work/prefix/bin/kivcu_ndarray"
reader_python="$(head -1 "$reader" | sed 's/^#!//')"
# shellcheck disable=SC2086 # "/usr/bin/env python3" is two words
if $reader_python -c "import numpy" 2>/dev/null; then
  printf '\001\000\000\000\002\000\000\000\000\000\200\077\000\000\000\100' > "$work/two.bin"
  listing="$("$reader" "$work/two.bin")"
  echo "$listing"
  echo "$listing" | grep -q '^  0: ndim 1, dims 2, 2 elements, min 1, max 2, mean 1.5$'
else
  echo "kivcu_ndarray: not checked (its python3 has no numpy)"
fi
