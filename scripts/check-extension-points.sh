#!/usr/bin/env bash
# Keeps the extension points of docs/architecture.md true: in a scratch copy of the tree it makes
# the four changes the guide describes (a trace record type, a device type, a stand-in fault, a
# zm-host subcommand) by the guide's code steps only, and builds what they touch. A step the guide
# leaves out fails the build (a compile-time check, a switch left without a case) or one of the
# checks below; the fix is to the guide as much as to the code.
# Usage: check-extension-points.sh [WORK_DIR [JOBS]]
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mkdir -p "${1:-build/extension-points}" && cd "${1:-build/extension-points}" && pwd)
jobs=${2:-2}
tree=$work/tree
say() { echo "check-extension-points: $*"; }

# The tree as it stands, uncommitted changes included, without build outputs.
rm -rf "$tree"
mkdir -p "$tree"
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$tree"

# Replaces the one occurrence of a text in a file; fails when it occurs otherwise than once, so
# that a guide whose anchor moved is noticed.
edit() {
  python3 - "$tree/$1" "$2" "$3" <<'EOF'
import sys
path, old, new = sys.argv[1], sys.argv[2], sys.argv[3]
text = open(path).read()
if text.count(old) != 1:
    sys.exit(f"{path}: expected one occurrence of {old!r}, found {text.count(old)}")
open(path, "w").write(text.replace(old, new))
EOF
}

# A trace record type: the value and its mark; zm-host's readers take it as a message.
edit Utilities/trace/format/zm_trace_marks.h "Message = 3 };" "Message = 3, Milestone = 4 };"
edit Utilities/trace/format/zm_trace_marks.h "    {Message, '-'},
" "    {Message, '-'},
    {Milestone, '!'},
"
for reader in trace_stats.cpp trace_export.cpp; do
  edit "tools/zm-host/$reader" "            case TraceRecordKind::Message:" \
    "            case TraceRecordKind::Milestone:
            case TraceRecordKind::Message:"
done

# A device type: one row of the architecture table and the stand-in's enumerator.
edit platform/architectures/hailo_architectures.h "    X(PLUTO, 4, false)" \
  "    X(PLUTO, 4, false)         \\
    X(HAILO99X, 99, true)"
edit platform/hailort/include/hailo/hailort.h "    HAILO_ARCH_HAILO10H = 6
" "    HAILO_ARCH_HAILO10H = 6,
    HAILO_ARCH_HAILO99X = 99
"

# A stand-in fault: one row, and the operation that asks the fault table for it.
edit platform/hailort/control/include/hailort_sim/control.hpp \
  "    ROW(init_vdevice_params,  true,   false, false) /* hailo_init_vdevice_params */" \
  "    ROW(init_vdevice_params,  true,   false, false) /* hailo_init_vdevice_params */ \\
    ROW(init_vdevice_group,   true,   false, false) /* hailo_init_vdevice_params, its group */"
edit platform/hailort/src/vdevice_params.cpp "    params->device_count = HAILO_DEFAULT_DEVICE_COUNT;" \
  "    if (const hailo_status fault = Runtime::instance().runtime_fault(Operation::init_vdevice_group);
        fault != HAILO_SUCCESS) {
        return fault;
    }
    params->device_count = HAILO_DEFAULT_DEVICE_COUNT;"

# A zm-host subcommand: one row, its work in files of its own, added to the build.
cat >"$tree/tools/zm-host/greeting.h" <<'EOF'
#pragma once

#include "command_line.h"

namespace CLI {
class App;
}

namespace zm_host {

void add_greeting_options(CLI::App& command, CommandLine& line);
int greeting_command(const CommandLine& line);

}  // namespace zm_host
EOF
cat >"$tree/tools/zm-host/greeting.cpp" <<'EOF'
#include "greeting.h"

#include <CLI/CLI.hpp>
#include <iostream>

namespace zm_host {

void add_greeting_options(CLI::App& command, CommandLine& line) {
    command.add_flag("--json", line.json, "Greet in JSON");
}

int greeting_command(const CommandLine& line) {
    std::cout << (line.json ? "{\"greeting\":\"hello\"}\n" : "hello\n");
    return 0;
}

}  // namespace zm_host
EOF
edit tools/zm-host/subcommands.cpp '#include "subcommands.h"
' '#include "subcommands.h"

#include "greeting.h"
'
edit tools/zm-host/subcommands.cpp "        // A new subcommand is one row here" \
  "        {\"greeting\", \"Say hello\", add_greeting_options, greeting_command},
        // A new subcommand is one row here"
edit tools/zm-host/CMakeLists.txt "  doctor.cpp
" "  doctor.cpp
  greeting.cpp
"

say "building the changed tree in $tree"
build=$work/build
cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZM_BUILD_BENCHMARKS=OFF >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
# What the four changes touch: the facility and its readers, the plug-in and the stand-in with
# their tests, zm-host.
cmake --build "$build" -j "$jobs" --target zm-host trace_tests host_units_test discovery_tests \
  hailort_sim_tests

# The new values arrive where the guide says the tables take them: zm-host lists the subcommand,
# discovery counts the new architecture, the stand-in's inventory knows the new fault by name, and
# trace-stats reads the new record type.
zm_host=$build/tools/zm-host/zm-host
export HOME=$work/home HAILORT_SIM_RUNTIME_DIR=$work/sim-runtime
mkdir -p "$HOME" "$HAILORT_SIM_RUNTIME_DIR"
fail() { say "$*"; exit 1; }
"$zm_host" --help | grep -q "greeting" || fail "zm-host --help does not list the new subcommand"
[ "$("$zm_host" greeting)" = hello ] || fail "the new subcommand does not run"

inventory() {
  printf '{"format": "hailort-sim-inventory", "version": 1, "faults": {%s},
  "devices": [{"id": "0000:01:00.0", "architecture": "HAILO99X"}]}\n' "$1" >"$work/inventory.json"
}
inventory ''
HAILORT_SIM_CONFIG=$work/inventory.json "$zm_host" devices --json | grep -q '"HAILO99X"' ||
  fail "zm-host devices does not count a device of the new architecture"
inventory '"init_vdevice_group": "HAILO_TIMEOUT"'
HAILORT_SIM_CONFIG=$work/inventory.json "$zm_host" devices >/dev/null 2>&1 ||
  fail "the stand-in's inventory refuses the new fault's name"
inventory '"no_such_operation": "HAILO_TIMEOUT"'
! HAILORT_SIM_CONFIG=$work/inventory.json "$zm_host" devices >/dev/null 2>&1 ||
  fail "the stand-in's inventory takes any fault name, so the check above proves nothing"

printf '%s\n' "----------------------------------------" \
  "[1704362400.123456.7 :       0.0] AA [1] ! Host::milestone: reached" >"$work/trace.txt"
"$zm_host" trace-stats --json "$work/trace.txt" | grep -q '"messages":{"Host::milestone":1}' ||
  fail "trace-stats does not read the new record type"
say "the four extension points build and work as docs/architecture.md describes them"
