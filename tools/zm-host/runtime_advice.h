// The runtime failures users meet most, named by their cause and what to do about them, worded
// the same in `doctor` and in the other subcommands' failures.
#pragma once

#include <optional>
#include <string>

namespace zm_host {

struct RuntimeAdvice {
    std::string check;  // the doctor check the cause belongs to: "driver", "service", ...
    std::string cause;
    std::string advice;
};

// The runtime status a report of the plug-in names ("..., status = HAILO_TIMEOUT."), or empty.
std::string status_in_report(const std::string& report);

// Cause and advice for a report naming one of the common runtime failures, with the runtime
// library's version (say "4.19.0") for the versions to install; nothing for other reports.
std::optional<RuntimeAdvice> advice_for_report(const std::string& report,
                                               const std::string& library_version);

}  // namespace zm_host
