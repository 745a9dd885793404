#!/usr/bin/env bash
# Installs the library built in BUILD_DIR into a temporary prefix, then builds every project in
# examples/ against the installed package; on the host backend it also runs them (each checks
# its own results; mpi_ranks, where MPI is found, as a single rank without a launcher).
# Usage: scripts/check_examples.sh BUILD_DIR
set -euo pipefail
build_dir="$(cd "$1" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

backend="$(sed -n 's/^KIVCUDA_BACKEND:STRING=//p' "$build_dir/CMakeCache.txt")"
cmake --install "$build_dir" --prefix "$work/prefix" > /dev/null
echo "installed the $backend backend into $work/prefix"

for ex in "$root"/examples/*/; do
  name="$(basename "$ex")"
  configured="$(cmake -S "$ex" -B "$work/$name" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix")"
  if grep -q "$name is left out" <<< "$configured"; then
    grep "$name is left out" <<< "$configured"  # an optional dependency (MPI) is missing
    continue
  fi
  cmake --build "$work/$name" > /dev/null
  if [ "$backend" = "host" ]; then
    (cd "$work/$name" && "./$name")
    if [ -f "$work/$name/CTestTestfile.cmake" ]; then
      # Its tests, the copies kivcuda_add_schedule_tests made from the installed package included.
      ctest --test-dir "$work/$name" --output-on-failure | tee "$work/$name.ctest"
      if [ "$name" = user_kernel ] && ! grep -q '100% tests passed, 0 tests failed out of 3' "$work/$name.ctest"; then
        echo "user_kernel: expected its test and the copies under reverse and shuffle"; exit 1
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
  g++ -std=c++17 -x c++ "$root/examples/array_file/main.cu" -x none $flags -o "$work/array_file_pc"
  (cd "$work" && ./array_file_pc)
  # A CUDA program's own spelling, #include <cuda_runtime.h> included, against the installed files.
  # shellcheck disable=SC2086
  g++ -std=c++17 -x c++ "$root/conformance/device_query.cu" -x none $flags -o "$work/device_query_pc"
  "$work/device_query_pc"
  # The installed compiler driver: CUDA's launch and extern __shared__ spelling, compiled and
  # linked in one step, and in two (an object file, then the link).
  driver="$work/prefix/bin/kivcu-c++"
  "$driver" -O2 "$root/conformance/block_reduce.cu" -o "$work/block_reduce_driver"
  "$work/block_reduce_driver"
  "$driver" -O2 -c "$root/conformance/tiled_matmul.cu" -o "$work/tiled_matmul.o"
  "$driver" "$work/tiled_matmul.o" -o "$work/tiled_matmul_driver"
  "$work/tiled_matmul_driver"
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
