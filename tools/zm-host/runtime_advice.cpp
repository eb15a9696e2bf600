// One table of the common runtime failures: the status, the step it must come from, the words.
#include "runtime_advice.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "loaded_runtime.h"

namespace zm_host {

namespace {

// The runtimes a row speaks of: the stand-in holds its devices in a registry directory of its
// own rather than in /dev/hailo*.
enum class Runtimes { any, vendor, stand_in };

// "%v" in a text stands for the runtime library's version, "%r" for the stand-in's registry.
struct KnownFailure {
    // Compared as a whole with the status that status_in_report() cuts out of the report, so it
    // must be the full name; a prefix matches nothing.
    const char* status;
    const char* step;  // a text the report must hold as well, or empty
    const char* check;
    // Leave the status out of this text: advice_for_report() adds it in brackets at the end. Both
    // placeholders are filled in here as well as in the advice.
    const char* cause;
    const char* advice;
    // A row that leaves this out applies to either runtime. Name one when the wording holds for
    // only one of them, and add a second row for the other.
    Runtimes runtimes = Runtimes::any;
};

// The first row that fits wins, so a row narrowed by a step must stand before a general one for
// the same status. Where a status appears twice, the rows differ in their runtime, so at most one
// of them can fit.
const KnownFailure known_failures[] = {
    {"HAILO_PCIE_DRIVER_NOT_INSTALLED", "", "driver", "the Hailo PCIe driver is not installed",
     "install the Hailo PCIe driver of HailoRT %v (package hailort-pcie-driver), then reboot or "
     "run 'sudo modprobe hailo_pci'"},
    {"HAILO_INVALID_DRIVER_VERSION", "", "driver",
     "the Hailo PCIe driver is of another version than the runtime library (%v)",
     "install the Hailo PCIe driver of HailoRT %v (package hailort-pcie-driver), then reboot"},
    {"HAILO_RPC_FAILED", "", "service", "the HailoRT multi-process service is not running",
     "start it: sudo systemctl enable --now hailort.service"},
    {"HAILO_INVALID_SERVICE_VERSION", "", "service",
     "the HailoRT multi-process service runs another version than the runtime library (%v)",
     "install the service of HailoRT %v (package hailort) and restart it: sudo systemctl "
     "restart hailort.service"},
    {"HAILO_INVALID_OPERATION", "Failed to create VDevice", "service",
     "the runtime library was built without the multi-process service",
     "install a HailoRT %v built with the service (the vendor's hailort package)"},
    {"HAILO_DEVICE_IN_USE", "", "access",
     "the device is held by another program that does not use the multi-process service, or by "
     "another group of virtual devices",
     "stop that program (sudo fuser -v /dev/hailo*) or let it use the multi-process service, then "
     "try again",
     Runtimes::vendor},
    {"HAILO_DEVICE_IN_USE", "", "access",
     "the device is held by another process on this simulated machine, or by another group of "
     "virtual devices",
     "stop that process (the stand-in's registry %r lists what holds each device), or give "
     "this one a simulated machine of its own: HAILORT_SIM_RUNTIME_DIR=<a directory of yours, "
     "mode 0700>",
     Runtimes::stand_in},
    {"HAILO_OUT_OF_PHYSICAL_DEVICES", "", "access",
     "every device of the architecture is in use by other programs",
     "stop one of them (sudo fuser -v /dev/hailo*) or let them share the devices through the "
     "multi-process service",
     Runtimes::vendor},
    {"HAILO_OUT_OF_PHYSICAL_DEVICES", "", "access",
     "every device of the architecture is in use by other processes on this simulated machine",
     "stop one of them (the stand-in's registry %r lists what holds each device), let them share "
     "the devices through the multi-process service, or give this process a simulated machine "
     "of its own: HAILORT_SIM_RUNTIME_DIR=<a directory of yours, mode 0700>",
     Runtimes::stand_in},
    {"HAILO_UNSUPPORTED_FW_VERSION", "", "firmware",
     "the device's firmware is of another version than the runtime library (%v)",
     "install the firmware of HailoRT %v (package hailort-pcie-driver brings it), then reboot"},
};

// Works on its own copy of the text and replaces each occurrence from left to right. The
// placeholder must be two characters long, as the replacement below counts on it.
std::string replaced(std::string text, const char* placeholder, const std::string& shown) {
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at)) {
        text.replace(at, 2, shown);
        // Continues behind the inserted text: a value that itself holds the placeholder would
        // otherwise be replaced again without end. With "4.19.0" put in at position 3, the search
        // goes on at 9.
        at += shown.size();
    }
    return text;
}

// Where the stand-in keeps its registry, by its own rule.
std::string stand_in_registry() {
    if (const char* directory = getenv("HAILORT_SIM_RUNTIME_DIR")) {
        return directory;
    }
    // Without the variable the rule itself is shown, with only the user id filled in: for user
    // 1000 the text ends in "/tmp/hailort-sim-1000)".
    return "($XDG_RUNTIME_DIR/hailort-sim, else /tmp/hailort-sim-" + std::to_string(getuid()) + ")";
}

// The version goes in first and the registry second, so a "%v" within the registry's path stays as
// it is. The environment is read only for a text that holds "%r". An empty version is replaced by
// words that still fit the sentence.
std::string with_values(const char* text, const std::string& version) {
    const std::string with_version =
        replaced(text, "%v", version.empty() ? "of the library's version" : version);
    return with_version.find("%r") == std::string::npos
               ? with_version
               : replaced(with_version, "%r", stand_in_registry());
}

// For a row tied to one runtime, both sides of the last comparison must agree: a vendor row gives
// false on the left, so it fits only when stand_in is false.
bool speaks_of(const KnownFailure& failure, bool stand_in) {
    return failure.runtimes == Runtimes::any ||
           (failure.runtimes == Runtimes::stand_in) == stand_in;
}

}  // namespace

// The whole report is searched for the lower-case marker before the capitalised one is tried, so
// "status = " wins even when "Status = " comes earlier. A marker counts only with "HAILO_" right
// behind it; a bare number after it is passed over.
std::string status_in_report(const std::string& report) {
    for (const char* marker : {"status = ", "Status = "}) {
        const size_t at = report.find(std::string(marker) + "HAILO_");
        if (at == std::string::npos) {
            continue;
        }
        // Skips the marker but not "HAILO_", which belongs to the name returned.
        const size_t start = at + std::string(marker).size();
        size_t end = start;
        // The name ends at the first character that is no capital, digit or underscore: "status =
        // HAILO_TIMEOUT." gives "HAILO_TIMEOUT". The casts are needed because isupper() and
        // isdigit() are undefined for negative char values.
        while (end < report.size() &&
               (std::isupper(static_cast<unsigned char>(report[end])) ||
                std::isdigit(static_cast<unsigned char>(report[end])) || report[end] == '_')) {
            ++end;
        }
        return report.substr(start, end - start);
    }
    return "";
}

// Takes the status out of the report, finds out which runtime is loaded, and fills in the first
// table row that fits both. A report without a status gives an empty string, which equals no row's
// status, and so ends in nullopt.
std::optional<RuntimeAdvice> advice_for_report(const std::string& report,
                                               const std::string& library_version) {
    const std::string status = status_in_report(report);
    const std::optional<LoadedRuntime> runtime = loaded_runtime();
    // With no runtime found, the rows for the vendor's runtime apply.
    const bool stand_in = runtime && runtime->stand_in;
    for (const KnownFailure& failure : known_failures) {
        // The step narrows a status that has several causes: HAILO_INVALID_OPERATION gets advice
        // only if the report also says "Failed to create VDevice", and otherwise falls through to
        // nullopt.
        if (status == failure.status && speaks_of(failure, stand_in) &&
            (*failure.step == '\0' || report.find(failure.step) != std::string::npos)) {
            return RuntimeAdvice{failure.check,
                                 with_values(failure.cause, library_version) + " (" + status + ")",
                                 with_values(failure.advice, library_version)};
        }
    }
    return std::nullopt;
}

}  // namespace zm_host
