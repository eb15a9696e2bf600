#!/usr/bin/env bash
# Builds the parent project in subproject/, which adds this project with add_subdirectory, and
# checks that the project behaves as a part: a quiet configure, none of its tests, benchmarks,
# install rules or packaging, the parent's build type left alone, the ZM:: names usable, and a
# stand-in that neither clashes with the parent's HailoRT::libhailort nor carries the vendor
# runtime's SONAME, and that the plug-in links.
# Usage: subproject_test.sh SOURCE_DIR VERSION
set -euo pipefail
source_dir=$(cd "$1" && pwd)
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME"
fail() { echo "$*"; exit 1; }

cmake -S "$source_dir/tests/packaging/subproject" -B "$work/build" -G Ninja -DZM_SOURCE_DIR="$source_dir" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
! grep -q "CMake \(Warning\|Deprecation\)" "$work/configure.log" || { cat "$work/configure.log"; fail "the configure is not quiet"; }
grep -qx "CMAKE_BUILD_TYPE:STRING=" "$work/build/CMakeCache.txt" ||
  fail "the parent's build type was set: $(grep '^CMAKE_BUILD_TYPE' "$work/build/CMakeCache.txt")"

ninja -C "$work/build" -t targets all >"$work/targets"
for absent in agent_tests trace_tests trace_bench fuzzers install package; do
  ! grep -q "^$absent:" "$work/targets" || fail "the parent build has our target $absent"
done
[ ! -e "$work/build/CPackConfig.cmake" ] || fail "the parent build has our CPack configuration"

cmake --build "$work/build" --target zm_parent_host -j 2 >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
! grep -q "warning:" "$work/build.log" || { grep "warning:" "$work/build.log"; fail "the build is not quiet"; }
stand_in=$(find "$work/build/zm" -name 'libhailort*.so.*' -type f)
readelf -d "$stand_in" | grep -q 'SONAME.*\[libhailort_sim\.so\.4\.19\.0\]' ||
  fail "the stand-in's SONAME: $(readelf -d "$stand_in" | grep SONAME)"
plugin=$(find "$work/build/zm" -name libhailo_runtime_agent.so)
readelf -d "$plugin" | grep -q 'NEEDED.*\[libhailort_sim\.so\.4\.19\.0\]' ||
  fail "the plug-in does not link the stand-in: $(readelf -d "$plugin" | grep NEEDED)"

"$work/build/zm_parent_host" | tee "$work/host.out"
grep -q "^consumer ok, version $version, plug-in " "$work/host.out"
