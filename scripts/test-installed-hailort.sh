#!/usr/bin/env bash
# The build a user with the vendor runtime makes (-DZM_USE_INSTALLED_HAILORT=ON), tried without
# it: the stand-in, configured on its own, installs itself as the CMake package HailoRT in the
# vendor's layout into a scratch prefix; the project is built against that prefix, runs its tests
# (those that need the stand-in are left out of such a build) and zm-host devices.
# Usage: test-installed-hailort.sh WORK_DIR JOBS
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mkdir -p "$1" && cd "$1" && pwd)
jobs=$2
prefix=$work/hailort-prefix
project=$work/project

[ -f "$work/hailort/build.ninja" ] ||
  cmake -S platform/hailort -B "$work/hailort" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$work/hailort" -j "$jobs"
rm -rf "$prefix"
cmake --install "$work/hailort" --prefix "$prefix" >/dev/null

[ -f "$project/build.ninja" ] ||
  cmake -S . -B "$project" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZM_USE_INSTALLED_HAILORT=ON \
    -DCMAKE_PREFIX_PATH="$prefix" -DZM_BUILD_BENCHMARKS=OFF
cmake --build "$project" -j "$jobs"

# Only the installed package's headers and library: nothing compiles against the in-tree ones,
# and the plug-in loads the prefix's libhailort.so.4.19.0.
if grep -q "platform/hailort" "$project/compile_commands.json"; then
  echo "the build against the installed HailoRT compiles with the in-tree stand-in:"
  grep -m3 "platform/hailort" "$project/compile_commands.json"
  exit 1
fi
plugin=$project/runtime_plugins/hailo/libhailo_runtime_agent.so
ldd "$plugin" | grep -q "libhailort.so.4.19.0 => $prefix/lib/libhailort.so.4.19.0" ||
  { echo "the plug-in does not load the installed HailoRT:"; ldd "$plugin"; exit 1; }

(cd "$project" && ctest --output-on-failure -j "$jobs")
"$project/tools/zm-host/zm-host" devices
