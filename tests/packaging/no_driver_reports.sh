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
# A data directory that other users can write, holding a link at hailort.log: the runtime gets
# no log file, so the file the link names stays as it was, and -v says why.
open_home=$work/open-home
rm -rf "$open_home"
mkdir -p "$open_home/.local/share/Zelmora"
chmod 0777 "$open_home/.local/share/Zelmora"
echo "the user's own file" >"$work/linked.txt"
ln -s "$work/linked.txt" "$open_home/.local/share/Zelmora/hailort.log"
(cd "$cwd" && env -u HAILORT_LOGGER_PATH HOME="$open_home" "$zm_host" -v devices) >"$work/report.out" 2>&1 || true
echo "--- zm-host -v devices with a data directory others can write"
cat "$work/report.out"
if [ "$(cat "$work/linked.txt")" != "the user's own file" ]; then
  echo "FAILED: the runtime wrote its log through a link in a data directory others can write"; failed=1
fi
if ! grep -qF "zm-host: the runtime writes no log file: no safe data directory: $open_home/.local/share/Zelmora" "$work/report.out"; then
  echo "FAILED: zm-host -v does not say why the runtime writes no log file"; failed=1
fi
exit $failed
