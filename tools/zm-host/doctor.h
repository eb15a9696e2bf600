// `zm-host doctor`: checks, in order, what a deployment needs, each with what it found and, when
// it fails, what to do.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zm_host {

enum class CheckResult { pass, fail, skipped };

struct Finding {
    std::string check;  // "plug-in", "runtime library", "driver", "devices", "firmware", ...
    CheckResult result = CheckResult::skipped;
    std::string found;
    std::string advice;  // what to do; only for a failed check
};

struct DoctorReport {
    std::vector<Finding> findings;  // every check, in order
    bool passed() const;
};

// Runs the checks with the plug-in at `plugin_path` (empty: the default one). It uses the
// plug-in's exported functions only, as `devices`, `status` and `run` do: the device-type table,
// one status report per architecture found, and a throw-away agent per architecture configured
// with a tiny model, which holds the devices only while it is configured. The last finding says
// where the runtime's log file goes.
DoctorReport run_doctor(const std::string& plugin_path);

std::string doctor_text(const DoctorReport& report);
nlohmann::json doctor_json(const DoctorReport& report);

}  // namespace zm_host
