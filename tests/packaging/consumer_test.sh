#!/usr/bin/env bash
# Installs the build tree into a fresh prefix, builds the consumer project against it with
# find_package and clang++ (whose default standard, C++14, is older than the headers need), runs
# it and the installed zm-host; nothing installed may point into the build tree, and a C++14
# consumer is told that the headers need C++17.
# Usage: consumer_test.sh BUILD_DIR CONSUMER_SOURCE VERSION FLAVOUR [DEPENDENCY_PREFIXES]
set -euo pipefail
build_dir=$(cd "$1" && pwd)
consumer_source=$2
version=$3
flavour=$4                  # sim (the stand-in) or vendor
dependency_prefixes=${5:-}  # where the build found its dependencies, for the consumer's find_package
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME"

cmake --install "$build_dir" --prefix "$work/prefix" >"$work/install.log"
plugin=$(find "$work/prefix" -name libhailo_runtime_agent.so)
if readelf -d "$plugin" | grep -E 'R(UN)?PATH' | grep -q "$build_dir"; then
  echo "the installed plug-in's run path points into the build tree:"; readelf -d "$plugin" | grep PATH; exit 1
fi

# Under C++14 every installed header stops at once with the message that says what it needs.
for header in "$work"/prefix/include/zm/*.h; do
  if echo "#include <$(basename "$header")>" |
       clang++ -std=c++14 -fsyntax-only -I"$work/prefix/include/zm" -x c++ - >"$work/cxx14.log" 2>&1 ||
     ! head -n 3 "$work/cxx14.log" | grep -q "error: \"The Zelmora runtime-agent headers need C++17 or later"; then
    echo "a C++14 consumer of $(basename "$header") does not get the C++17 message first:"; head -n 5 "$work/cxx14.log"; exit 1
  fi
done

# Without the runtime's prefix a vendor build's package says what it misses (where the runtime
# is installed system-wide, it is found and there is nothing to say).
if [ "$flavour" = vendor ] &&
   ! cmake -S "$consumer_source" -B "$work/no-runtime" -G Ninja "-DCMAKE_PREFIX_PATH=$work/prefix" \
       >"$work/no-runtime.log" 2>&1 &&
   ! grep -q "the plug-in was built against HailoRT 4.19.0, whose CMake package" "$work/no-runtime.log"; then
  echo "a consumer without HailoRT's prefix is not told what is missing:"; cat "$work/no-runtime.log"; exit 1
fi

cmake -S "$consumer_source" -B "$work/build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  "-DCMAKE_PREFIX_PATH=$work/prefix;$dependency_prefixes" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }

# The installed plug-in has no run path into the prefixes it was built against, as a package
# has none: the loader is told where they are.
for dependency_prefix in ${dependency_prefixes//;/ }; do
  export LD_LIBRARY_PATH=$dependency_prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
done
"$work/build/zm_consumer" | tee "$work/consumer.out"
grep -q '^caught ZMException of type 2: \[ERROR\]' "$work/consumer.out"
grep -q "^consumer ok, version $version, plug-in $plugin\$" "$work/consumer.out"
if [ "$flavour" = sim ] && grep -q "^device discovery failed" "$work/consumer.out"; then
  echo "device discovery failed on the stand-in"; exit 1
fi

# The installed zm-host tells the same version and finds the installed plug-in by itself; on the
# stand-in it lists the simulated devices (what the vendor runtime reports depends on the machine).
"$work/prefix/bin/zm-host" --version | grep -qx "zm-host $version"
if [ "$flavour" = sim ]; then
  "$work/prefix/bin/zm-host" devices | tee "$work/devices.out"
  grep -q "Architecture" "$work/devices.out"
fi
