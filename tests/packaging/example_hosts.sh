#!/usr/bin/env bash
# Builds the example hosts of examples/host against an installed package, through its CMake
# package and through its pkg-config file, and runs each on a bundled model: on the stand-in they
# run a frame; on the vendor's runtime the model description is no compiled model, which the
# runtime says, without a device.
# Usage: example_hosts.sh ZM_PREFIX HAILORT_PREFIX stand-in|vendor WORK_DIR
set -euo pipefail
zm_prefix=$1
hailort_prefix=$2
flavour=$3
work=$4
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
hosts=$source_dir/examples/host
model=$source_dir/examples/models/classifier.hmodel.json
say() { echo "example hosts ($flavour): $*"; }
# A simulated machine of their own, which the stand-in makes with the mode it demands.
rm -rf "$work/hosts-cmake" "$work/hosts-pkg-config" "$work/machine"
mkdir -p "$work/hosts-pkg-config" "$work/home"

cmake -S "$hosts" -B "$work/hosts-cmake" -G Ninja "-DCMAKE_PREFIX_PATH=$zm_prefix;$hailort_prefix" \
  >"$work/hosts-cmake.log" 2>&1 || { cat "$work/hosts-cmake.log"; exit 1; }
cmake --build "$work/hosts-cmake" >>"$work/hosts-cmake.log" 2>&1 || { cat "$work/hosts-cmake.log"; exit 1; }

export PKG_CONFIG_PATH=$(dirname "$(find "$zm_prefix" -name zm-hailo-runtime-agent.pc)")
# The linker follows the plug-in to the runtime it needs, which is in no system directory here.
c++ -std=c++17 -Wall -Wextra -Werror "$hosts/linked_host.cpp" -o "$work/hosts-pkg-config/linked_host" \
  $(pkg-config --cflags --libs zm-hailo-runtime-agent) "-Wl,-rpath-link,$hailort_prefix/lib"
c++ -std=c++17 -Wall -Wextra -Werror "$hosts/dlopen_host.cpp" -o "$work/hosts-pkg-config/dlopen_host" \
  $(pkg-config --cflags zm-hailo-runtime-agent) \
  "-DZM_PLUGIN_PATH=\"$(pkg-config --variable=plugin zm-hailo-runtime-agent)\"" -ldl

if [ "$flavour" = stand-in ]; then
  wanted_code=0 phrase="output resnet_v1_50/softmax1: ZM_FLT, 1000 elements"
else
  wanted_code=1 phrase="Failed to read model $model, status = HAILO_INVALID_HEF."
fi
failed=0
for host in "$work"/hosts-cmake/linked_host "$work"/hosts-cmake/dlopen_host \
            "$work"/hosts-pkg-config/linked_host "$work"/hosts-pkg-config/dlopen_host; do
  code=0
  # The installed plug-in has no run path into the runtime's prefix, as a package has none.
  env LD_LIBRARY_PATH="$hailort_prefix/lib" HOME="$work/home" HAILORT_LOGGER_PATH="$work" \
    HAILORT_SIM_RUNTIME_DIR="$work/machine" "$host" "$model" >"$work/host.out" 2>&1 || code=$?
  say "${host#"$work"/} (exit code $code)"
  cat "$work/host.out"
  if [ "$code" != "$wanted_code" ] || ! grep -qF -- "$phrase" "$work/host.out"; then
    say "FAILED: ${host#"$work"/} should exit with $wanted_code and say \"$phrase\""; failed=1
  fi
done
exit $failed
