#!/usr/bin/env bash
# Builds the Debian packages from the build tree and checks the split (what each package holds
# and must not hold), the dependencies, the stripped binaries, the version in the plug-in, that a
# second cpack of the same tree gives the same bytes, and lintian, errors and warnings (skipped
# with a message where it is not installed).
# Usage: cpack_test.sh BUILD_DIR FLAVOUR VERSION, FLAVOUR "sim" (stand-in) or "vendor".
set -euo pipefail
build_dir=$(cd "$1" && pwd)
flavour=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

for out in out again; do
  (cd "$work" && cpack --config "$build_dir/CPackConfig.cmake" -B "$work/$out" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; exit 1; }
  rm -rf "$work/$out/_CPack_Packages"
done
# The packages carry the source's date, not the time they were made.
for deb in "$work"/out/*.deb; do
  cmp -s "$deb" "$work/again/$(basename "$deb")" || fail "two cpack runs of one tree differ in $(basename "$deb")"
done

if [ "$flavour" = sim ]; then suffix=-sim other=""; else suffix="" other=-sim; fi
runtime=zm-hailo-runtime-agent$suffix
development=zm-hailo-runtime-agent$suffix-dev
libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
plugindir=$libdir/zm-hailo-runtime-agent
arch=$(dpkg --print-architecture)

# package | paths it must hold (| separated) | path patterns it must not hold
table=(
  "$runtime|/usr/bin/zm-host|/usr/share/man/man1/zm-host.1.gz|/usr/share/bash-completion/completions/zm-host|$plugindir/libhailo_runtime_agent.so|/usr/share/zm-host/examples/models/classifier.hmodel.json|/usr/share/doc/$runtime/copyright|/usr/share/doc/$runtime/changelog.gz|/include/|/cmake/"
  "$development|/usr/include/zm/zm_basic_tensor.h|/usr/include/zm/zm_runtime_agent_if.h|/usr/include/zm/zm_exception.h|/usr/include/zm/zm_version.h|/usr/include/zm/hailo_runtime_agent.h|$libdir/cmake/ZmHailoRuntimeAgent/ZmHailoRuntimeAgentConfig.cmake|$libdir/cmake/ZmHailoRuntimeAgent/ZmHailoRuntimeAgentTargets.cmake|$libdir/pkgconfig/zm-hailo-runtime-agent.pc|/usr/share/doc/$development/copyright|/usr/share/doc/$development/changelog.gz|/bin/|\\.so"
)
for row in "${table[@]}"; do
  IFS='|' read -r -a fields <<<"$row"
  package=${fields[0]}
  deb=$work/out/${package}_${version}_${arch}.deb
  [ -f "$deb" ] || fail "cpack wrote no $(basename "$deb"); it wrote: $(ls "$work/out")"
  dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\.||' >"$work/$package.contents"
  last=$((${#fields[@]} - 1))
  for wanted in "${fields[@]:1:last-2}"; do
    grep -qx -- "$wanted" "$work/$package.contents" || fail "$package lacks $wanted"
  done
  for unwanted in "${fields[@]:last-1:2}"; do
    ! grep -q -- "$unwanted" "$work/$package.contents" || fail "$package holds $(grep -- "$unwanted" "$work/$package.contents")"
  done
  dpkg-deb --field "$deb" Package Version Depends Conflicts | tee "$work/$package.fields"
  other_flavour=${package/agent$suffix/agent$other}
  grep -qx "Conflicts: $other_flavour" "$work/$package.fields" || fail "$package does not conflict with $other_flavour"
  mkdir -p "$work/$package" && dpkg-deb --extract "$deb" "$work/$package"
done

# The runtime package: dependencies from dpkg-shlibdeps and none on a development package, the
# libraries only in the plug-in directory, so that neither ldconfig nor a shlibs file has a part
# in it, stripped binaries, and the package's version inside the plug-in.
grep -q '^Depends: .*libc6 (>=' "$work/$runtime.fields" || fail "$runtime has no dependency on libc6"
! grep -q '^Depends: .*-dev' "$work/$runtime.fields" || fail "$runtime depends on a development package"
if [ "$flavour" = vendor ]; then
  grep -q '^Depends: .*hailort (= 4\.19\.0)' "$work/$runtime.fields" || fail "$runtime does not depend on the vendor's hailort 4.19.0"
fi
grep -q "^Depends: .*$runtime (= $version)" "$work/$development.fields" || fail "$development does not depend on $runtime"
! grep -q "^$libdir/[^/]*\.so" "$work/$runtime.contents" ||
  fail "$runtime has libraries in the loader's directory: $(grep "^$libdir/[^/]*\.so" "$work/$runtime.contents")"
dpkg-deb --ctrl-tarfile "$work/out/${runtime}_${version}_${arch}.deb" | tar -t >"$work/control.list"
! grep -qE '^\./(postinst|postrm|shlibs|triggers)$' "$work/control.list" ||
  fail "$runtime has maintainer scripts or a shlibs file: $(cat "$work/control.list")"
for binary in "$work/$runtime/usr/bin/zm-host" "$work/$runtime$plugindir"/*.so*; do
  file -L "$binary" | grep -q ', stripped' || fail "not stripped: $(file -L "$binary")"
done
# No binary looks for libraries in the machine the packages were built on: a run path, if
# any, is relative to the binary's own directory.
for binary in "$work/$runtime/usr/bin/zm-host" "$work/$runtime$plugindir"/*.so*; do
  paths=$(readelf -d "$binary" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p')
  for path in ${paths//:/ }; do
    case $path in '$ORIGIN'|'$ORIGIN/'*) ;; *) fail "$(basename "$binary") has the run path $path" ;; esac
  done
done
readelf -p .zm_version "$work/$runtime$plugindir/libhailo_runtime_agent.so" | grep -q "zm-hailo-runtime-agent $version\$" ||
  fail "the plug-in does not carry version $version"

if ! command -v lintian >/dev/null; then
  echo "lintian is not installed: the packages' lintian check is skipped"
  exit 0
fi
# lintian leaves its databases in TMPDIR: the trap removes them with $work. Nothing is
# suppressed: an override the packages need ships in them, with its reason.
TMPDIR=$work lintian "$work"/out/*.deb 2>&1 | { grep -v 'running with root privileges' || true; } | tee "$work/lintian.out"
! grep -q '^[EW]:' "$work/lintian.out" || fail "lintian reports errors or warnings"
