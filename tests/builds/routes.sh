#!/usr/bin/env bash
# Builds the small CUDA project in project/ through every everyday route of a user's build, runs
# both of its programs and checks what they print:
#   find_package against one install of BUILD_DIR, add_subdirectory with and without
#   EXCLUDE_FROM_ALL, FetchContent: each with Unix Makefiles and with Ninja;
#   pkg-config with g++ and the translation's flags; the installed kivcu-c++;
#   with Clang, where installed: find_package, add_subdirectory and kivcu-c++; and through the
#   driver with each compiler, a conformance program whose pattern an optimiser once broke.
# After the first build of a route, an edit of a header the program includes must rebuild it.
# Usage: routes.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
work=$3
here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc)
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" > /dev/null
clang=$(command -v clang++ || true)

# What the programs print for the value V in value.h: per block the sum of its 64 inputs plus V,
# then the sum of the four.
expect() {
  local name=$1 v=$2
  echo "$name: $((2016 + v)) $((6112 + v)) $((10208 + v)) $((14304 + v)), $((32640 + 4 * v))"
}

check_run() {  # check_run PROGRAM NAME VALUE
  local out
  out=$("$1")
  if [ "$out" != "$(expect "$2" "$3")" ]; then
    echo "FAIL: $1 printed '$out', expected '$(expect "$2" "$3")'"
    exit 1
  fi
}

write_value() { echo "#define KIVCU_ROUTE_VALUE $2" > "$1/value.h"; }

# route GENERATOR ROUTE [CXX]: configure, build mine and mine_old, run both; edit value.h,
# build again, run both.
route() {
  local generator=$1 route=$2 cxx=${3:-}
  local dir="$work/${route}-${generator// /_}${cxx:+-$(basename "$cxx")}"
  local targets=()
  [ "$route" = subdirectory_exclude ] && targets=(--target mine mine_old)
  echo "== $route, $generator${cxx:+, $cxx}"
  mkdir -p "$dir"
  write_value "$dir" 1
  cmake -S "$here/project" -B "$dir" -G "$generator" -DKIVCU_ROUTE="$route" \
    -DKIVCU_SOURCE="$src" -DCMAKE_PREFIX_PATH="$work/prefix" ${cxx:+-DCMAKE_CXX_COMPILER="$cxx"} \
    > "$dir.configure.log" || { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" -j "$jobs" ${targets[@]+"${targets[@]}"} > "$dir.build.log" 2>&1 ||
    { tail -40 "$dir.build.log"; exit 1; }
  check_run "$dir/app/mine" mine 1
  check_run "$dir/mine_old" mine_old 1
  write_value "$dir" 7
  cmake --build "$dir" -j "$jobs" ${targets[@]+"${targets[@]}"} > "$dir.rebuild.log" 2>&1 ||
    { tail -40 "$dir.rebuild.log"; exit 1; }
  check_run "$dir/app/mine" mine 7
  check_run "$dir/mine_old" mine_old 7
}

for generator in "Unix Makefiles" Ninja; do
  for r in find_package subdirectory subdirectory_exclude fetchcontent; do
    route "$generator" "$r"
  done
done

# The old form for a file of another directory's target does not pass in silence.
echo "== a file marked from a directory whose targets do not list it"
stray=$(cmake -S "$here/project" -B "$work/stray" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DKIVCU_STRAY_MARK=ON 2>&1 | tr -s ' \n' '  ')  # CMake folds a warning's lines
if ! grep -q "kivcu_gpu_sources: .*/app/mine.cu is a source of no target of" <<< "$stray"; then
  echo "FAIL: no warning for the stray mark:"; echo "$stray"; exit 1
fi

# pkg-config: the package's flags, the translation's, the libraries.
echo "== pkg-config with g++"
pc=(env PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config)
write_value "$work" 3
# shellcheck disable=SC2046 # the flags are words
g++ -std=c++17 -I"$work" -I"$here/project" $("${pc[@]}" --cflags kivcuda) \
  $("${pc[@]}" --variable=translate_cflags kivcuda) -x c++ "$here/project/mine_old.cu" -x none \
  $("${pc[@]}" --libs kivcuda) -o "$work/pc_mine"
check_run "$work/pc_mine" mine_old 3

# The installed driver, one step and compile and link apart, with each compiler.
for cxx in g++ $clang; do
  echo "== kivcu-c++ with $cxx"
  KIVCUDA_CXX=$cxx "$work/prefix/bin/kivcu-c++" -O1 -I"$work" -I"$here/project" \
    "$here/project/app/mine.cu" -o "$work/driver_mine"
  check_run "$work/driver_mine" mine 3
  KIVCUDA_CXX=$cxx "$work/prefix/bin/kivcu-c++" -O1 -I"$work" -I"$here/project" -c \
    "$here/project/mine_old.cu" -o "$work/driver_mine_old.o"
  KIVCUDA_CXX=$cxx "$work/prefix/bin/kivcu-c++" "$work/driver_mine_old.o" -o "$work/driver_mine_old"
  check_run "$work/driver_mine_old" mine_old 3
  # As nvcc does, the driver starts every file with the runtime's header.
  printf '__global__ void k(int* p) { *p = 42; }\nint main() { int* d = NULL; int h = 0;\n%s\n' \
    'cudaMalloc(&d, 4); k<<<1, 1>>>(d); cudaMemcpy(&h, d, 4, cudaMemcpyDeviceToHost); return h - 42; }' \
    > "$work/bare.cu"
  KIVCUDA_CXX=$cxx "$work/prefix/bin/kivcu-c++" "$work/bare.cu" -o "$work/bare"
  "$work/bare"
  # Optimised, a pattern whose lanes leave a value unset for the shuffle that does not read it:
  # Clang took that for a path never run and deleted the branch that sets it.
  KIVCUDA_CXX=$cxx "$work/prefix/bin/kivcu-c++" -O2 -I"$src/conformance" \
    "$src/conformance/warp_aggregated_atomics.cu" -o "$work/aggregated"
  "$work/aggregated"
done

if [ -n "$clang" ]; then
  route Ninja find_package "$clang"
  route "Unix Makefiles" subdirectory_exclude "$clang"
else
  echo "clang++ not found: its routes are left out"
fi
echo "every route built and ran"
