#!/usr/bin/env bash
# Compares the defined dynamic symbols of a shared library (demangled, one per line)
# with an expected list; prints the differences and fails when there are any.
set -euo pipefail
lib=$1
expected=$2
actual=$( { nm -D --defined-only "$lib" || true; } | awk "{print \$3}" | c++filt | LC_ALL=C sort -u)
wanted=$( { grep -v "^#" "$expected" || true; } | sed "/^$/d" | LC_ALL=C sort -u)
if ! diff <(echo "$wanted") <(echo "$actual") > /tmp/zm-exports-diff.$$; then
  echo "exported symbols differ from $expected (< expected only, > exported only):"
  cat /tmp/zm-exports-diff.$$
  rm -f /tmp/zm-exports-diff.$$
  exit 1
fi
rm -f /tmp/zm-exports-diff.$$
echo "exports match ($(echo "$actual" | wc -l) symbols)"
