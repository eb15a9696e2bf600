#!/usr/bin/env bash
# What zm-host tells a user of the real runtime on a machine without the Hailo driver: for each
# command, the exit code and a phrase its output must hold. The full output is shown, as the
# user sees it. Usage: no_driver_reports.sh ZM_HOST WORK_DIR
set -euo pipefail
zm_host=$1
work=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
model=$source_dir/examples/models/classifier.hmodel.json
# Where the user stands: a directory of its own, apart from the logs the build puts in WORK_DIR.
cwd=$work/where-the-user-stands
rm -rf "$cwd"
mkdir -p "$cwd"

# arguments | exit code | phrase in the output
expectations=(
  "devices|1|HAILO_PCIE_DRIVER_NOT_INSTALLED"
  "status HAILO8|1|HAILO_PCIE_DRIVER_NOT_INSTALLED"
  "run $model --frames 1|1|HAILO_PCIE_DRIVER_NOT_INSTALLED"
  "info $model|1|Failed to read model $model, status = HAILO_INVALID_HEF."
  "doctor|1|[FAIL] driver: the Hailo PCIe driver is not installed (HAILO_PCIE_DRIVER_NOT_INSTALLED)"
)

failed=0
for row in "${expectations[@]}"; do
  IFS='|' read -r arguments wanted_code phrase <<<"$row"
  read -r -a argv <<<"$arguments"
  code=0
  (cd "$cwd" && env -u HAILORT_LOGGER_PATH HOME="$work/home" "$zm_host" "${argv[@]}") >"$work/report.out" 2>&1 || code=$?
  echo "--- zm-host $arguments (exit code $code)"
  cat "$work/report.out"
  if [ "$code" != "$wanted_code" ]; then
    echo "FAILED: zm-host $arguments exits with $code, not $wanted_code"; failed=1
  fi
  if ! grep -qF -- "$phrase" "$work/report.out"; then
    echo "FAILED: zm-host $arguments does not say \"$phrase\""; failed=1
  fi
done
# The runtime's own log goes to the per-user data directory, not where the user stands.
if [ -e "$cwd/hailort.log" ]; then
  echo "FAILED: zm-host left the runtime's hailort.log in the current directory"; failed=1
fi
exit $failed
