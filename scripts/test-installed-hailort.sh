#!/usr/bin/env bash
# The build a user with the vendor runtime makes (-DZM_USE_INSTALLED_HAILORT=ON), in two flavours:
#   stand-in  the stand-in, configured on its own, installs itself as the CMake package HailoRT in
#             the vendor's layout into a scratch prefix, and the project is built against that;
#   vendor    the project is built against a real HailoRT 4.19.0: the one in PREFIX, or else the
#             one find_package finds (it is skipped, saying so, when there is none).
# Either way: no compile may use the in-tree stand-in, the plug-in must load the package's
# libhailort.so.4.19.0, and the tests that need no stand-in run (among them the package consumer).
# The C++14 client programs (tests/hailort_clients) build against the package either way, and run
# on the stand-in's, which reads the example model descriptions.
# The example hosts are built against the installed project, through CMake and pkg-config, and
# run. Then zm-host's reports: the simulated devices on the stand-in; on the real runtime without a
# driver, the reports a user gets there (tests/packaging/no_driver_reports.sh).
# Usage: test-installed-hailort.sh stand-in|vendor WORK_DIR JOBS [PREFIX]
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=$1
work=$(mkdir -p "$2" && cd "$2" && pwd)
jobs=$3
prefix=${4:-}
project=$work/project
say() { echo "test-installed-hailort ($flavour): $*"; }

# The real runtime writes hailort.log into the working directory unless told otherwise.
export HAILORT_LOGGER_PATH=$work

case $flavour in
  stand-in)
    prefix=$work/hailort-prefix
    [ -f "$work/hailort/build.ninja" ] ||
      cmake -S platform/hailort -B "$work/hailort" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$work/hailort" -j "$jobs"
    rm -rf "$prefix"
    cmake --install "$work/hailort" --prefix "$prefix" >/dev/null
    library=$prefix/lib/libhailort.so.4.19.0
    ;;
  vendor)
    rm -rf "$work/probe"
    cmake -S scripts/hailort-probe -B "$work/probe" ${prefix:+"-DCMAKE_PREFIX_PATH=$prefix"} >"$work/probe.log" 2>&1 ||
      { cat "$work/probe.log"; exit 1; }
    location=$(cat "$work/probe/hailort-location.txt")
    if [ -z "$location" ]; then
      if [ -n "$prefix" ]; then
        say "HAILORT_PREFIX=$prefix holds no CMake package HailoRT 4.19.0"; exit 1
      fi
      say "SKIPPED: no HailoRT 4.19.0 is installed (find_package(HailoRT) finds none; set HAILORT_PREFIX to use one)"
      exit 0
    fi
    library=$(readlink -f "$location")
    # The stand-in knows its own configuration variable; the vendor's library does not.
    if grep -q HAILORT_SIM_CONFIG "$library"; then
      say "SKIPPED: the HailoRT that find_package finds ($library) is the stand-in, not the vendor's runtime"
      exit 0
    fi
    say "against $library"
    ;;
  *) echo "usage: test-installed-hailort.sh stand-in|vendor WORK_DIR JOBS [PREFIX]" >&2; exit 2 ;;
esac

[ -f "$project/build.ninja" ] ||
  cmake -S . -B "$project" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZM_USE_INSTALLED_HAILORT=ON \
    ${prefix:+"-DCMAKE_PREFIX_PATH=$prefix"} -DZM_BUILD_BENCHMARKS=OFF \
    -DZM_RUN_HAILORT_CLIENTS=$([ "$flavour" = stand-in ] && echo ON || echo OFF)
cmake --build "$project" -j "$jobs"

# Only the installed package's headers and library: nothing compiles against the in-tree ones,
# and the plug-in loads the package's libhailort.so.4.19.0.
if grep -q "platform/hailort" "$project/compile_commands.json"; then
  say "the build compiles with the in-tree stand-in:"
  grep -m3 "platform/hailort" "$project/compile_commands.json"
  exit 1
fi
plugin=$project/runtime_plugins/hailo/libhailo_runtime_agent.so
loaded=$(ldd "$plugin" | awk '$1 == "libhailort.so.4.19.0" {print $3}')
[ -n "$loaded" ] && [ "$(readlink -f "$loaded")" = "$(readlink -f "$library")" ] ||
  { say "the plug-in does not load $library:"; ldd "$plugin"; exit 1; }

(cd "$project" && ctest --output-on-failure -j "$jobs")
# The example hosts, built against the project installed as a user installs it.
rm -rf "$work/zm-prefix"
cmake --install "$project" --prefix "$work/zm-prefix" >/dev/null
bash tests/packaging/example_hosts.sh "$work/zm-prefix" "$prefix" "$flavour" "$work"
zm_host=$project/tools/zm-host/zm-host
if [ "$flavour" = stand-in ]; then
  "$zm_host" devices
elif [ -e /sys/module/hailo_pci ]; then
  say "the Hailo driver is loaded here: the reports of a machine without it are not checked"
else
  bash tests/packaging/no_driver_reports.sh "$zm_host" "$work"
fi
