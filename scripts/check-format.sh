#!/usr/bin/env bash
# The quick first check of CI: the C and C++ files changed since BASE (committed or not) must be
# as clang-format writes them. BASE defaults to where HEAD left main, or on main itself to the
# commit before HEAD. Files under a .clang-format that turns formatting off pass as they are.
# Usage: check-format.sh [BASE]
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-}
if [ -z "$base" ]; then
  base=$(git merge-base HEAD main 2>/dev/null || true)
  if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
    base=$(git rev-parse --verify -q HEAD~1 || git rev-parse HEAD)
  fi
fi
mapfile -d '' files < <(git diff -z --name-only --diff-filter=ACMR "$base" -- \
  '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
echo "check-format: ${#files[@]} C/C++ files changed since $(git rev-parse --short "$base")"
[ "${#files[@]}" -eq 0 ] || clang-format --dry-run -Werror "${files[@]}"
