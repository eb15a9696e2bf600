#!/usr/bin/env bash
# Builds the .deb from the build tree and checks that it carries the plug-in, the headers,
# zm-host and the package configuration.
set -euo pipefail
build_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log") ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(find "$work/out" -maxdepth 1 -name '*.deb')
[ -n "$deb" ] || { echo "cpack wrote no .deb"; cat "$work/cpack.log"; exit 1; }
dpkg-deb --field "$deb" Package Version Depends
dpkg-deb --contents "$deb" >"$work/contents"
for wanted in /bin/zm-host /libhailo_runtime_agent.so /include/zm/zm_basic_tensor.h \
              /include/zm/zm_runtime_agent_if.h /include/zm/hailo_runtime_agent.h \
              /cmake/ZmHailoRuntimeAgent/ZmHailoRuntimeAgentConfig.cmake; do
  grep -q -- "$wanted\$" "$work/contents" || { echo "the .deb lacks $wanted:"; cat "$work/contents"; exit 1; }
done
echo "$(basename "$deb") holds $(wc -l <"$work/contents") entries"
