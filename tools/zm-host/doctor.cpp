// The doctor's checks: facts gathered through the plug-in, then one finding per check in order.
#include "doctor.h"

#include <stdlib.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "discovery_reports.h"
#include "json_text.h"
#include "loaded_runtime.h"
#include "plugin_file.h"
#include "plugin_library.h"
#include "runtime_advice.h"
#include "runtime_output.h"

namespace zm_host {

namespace {

namespace fs = std::filesystem;

// Of the three makers of findings, only fail carries advice. The empty advice of the other two is
// what makes doctor_text and doctor_json leave that part out.
Finding pass(const std::string& check, const std::string& found) {
    return {check, CheckResult::pass, found, ""};
}

Finding fail(const std::string& check, const std::string& found, const std::string& advice) {
    return {check, CheckResult::fail, found, advice};
}

Finding skipped(const std::string& check, const std::string& why) {
    return {check, CheckResult::skipped, why, ""};
}

// The message of a plug-in report: the line after its type tag, without the plug-in's name.
std::string report_message(const std::string& report) {
    // A report "TAG\nHailoRT Runtime Agent: No device\nmore" becomes "No device". Without the
    // prefix the text is taken from its start to its first line break.
    const std::string prefix = "HailoRT Runtime Agent: ";
    const size_t at = report.find(prefix);
    const size_t start = at == std::string::npos ? 0 : at + prefix.size();
    // When no line break follows, find returns npos and the count is huge; substr cuts it to the
    // end of the text, so the last line is taken whole.
    return report.substr(start, report.find('\n', start) - start);
}

// A model description of the runtime stand-in, the smallest that configures: the agent holds
// the devices from its virtual device's creation until it is freed. The vendor runtime refuses
// the file after creating the virtual device, which is as far as the check needs to go.
const char* const tiny_model =
    R"({"format": "hailort-sim-model", "version": 1, "network_group": "doctor",
        "inputs": [{"name": "doctor/in", "format": {"type": "UINT8", "order": "NC"},
                    "shape": {"height": 1, "width": 1, "features": 1}}],
        "outputs": [{"name": "doctor/out", "format": {"type": "UINT8", "order": "NC"},
                     "shape": {"height": 1, "width": 1, "features": 1}}]})";

// A directory of its own under the temporary directory, removed with what it holds.
class ScratchDirectory {
public:
    ScratchDirectory() {
        // mkdtemp replaces the X's in place with the name it chose, so it needs a writable buffer,
        // and the string holds the real path only after success.
        std::string pattern = (fs::temp_directory_path() / "zm-host-doctor-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor. An empty
    // path means that no directory was made, so there is nothing to remove.
    ~ScratchDirectory() {
        std::error_code ignored;
        if (!m_path.empty()) {
            fs::remove_all(m_path, ignored);
        }
    }
    // A copy would remove the same directory a second time, or while the other object still uses
    // it.
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Where a failed step's report goes: its known cause, or its message as it is.
struct StepFailure {
    std::string message;
    std::optional<RuntimeAdvice> advice;
};

// The cause is looked up in the full report, while only its message line is kept for display.
StepFailure failure_of(const std::exception& error, const std::string& version) {
    return {report_message(error.what()), advice_for_report(error.what(), version)};
}

// What the stages hand to each other. They fill it in order: load_stage the plug-in and runtime,
// driver_stage the scan and the device entries, service_stage the configure results. The findings
// are then drawn from it.
struct Facts {
    std::string plugin_path;
    PluginFileFacts plugin_file;
    // Empty until load_stage has run. That stage stops the checks when no runtime is found, so the
    // later stages dereference this without a test.
    std::optional<LoadedRuntime> runtime;
    // When this is set, types stays empty and no status report was read.
    std::optional<StepFailure> scan_failure;
    std::vector<DeviceTypeCount> types;
    // Devices as the status reports gave them, and what could not be read.
    std::vector<nlohmann::json> devices;
    // Holds both single devices listed as unreadable and whole reports that failed. Architectures
    // may repeat the same device here; devices_finding drops the repeats.
    std::vector<StepFailure> unread;
    // Per architecture: the failure of configuring a throw-away agent, if any.
    std::map<std::string, std::optional<StepFailure>> configured;
};

void read_status_reports(const PluginLibrary& plugin, Facts& facts) {
    const std::string& version = facts.runtime->version;
    // A device that cannot be opened has no architecture to be listed under; the report of
    // any architecture names it, so with none found the first known one is asked.
    std::vector<std::string> architectures;
    for (const DeviceTypeCount& type : facts.types) {
        architectures.push_back(type.device_type);
    }
    if (architectures.empty()) {
        architectures.push_back(known_architectures().front());
    }
    for (const std::string& architecture : architectures) {
        // The try sits inside the loop, so an architecture whose report fails or does not parse
        // adds one entry to unread and the others are still asked.
        try {
            for (const nlohmann::json& device :
                 nlohmann::json::parse(plugin.device_status(architecture))) {
                if (!is_unreadable_device(device)) {
                    facts.devices.push_back(device);
                } else {
                    const std::string failure = unreadable_failure(device);
                    // This text comes from a device entry and not from an exception, so it is kept
                    // whole and does not pass through report_message.
                    facts.unread.push_back({failure, advice_for_report(failure, version)});
                }
            }
        } catch (const std::exception& error) {
            facts.unread.push_back(failure_of(error, version));
        }
    }
}

void configure_agents(const PluginLibrary& plugin, Facts& facts) {
    // Declared first so that it is destroyed last: the model file stays in place while the agents
    // below use it.
    ScratchDirectory scratch;
    const std::string model = scratch.path() + "/doctor.hmodel.json";
    // The stream is a temporary that closes at the end of this statement, so the model is
    // completely written before an agent opens it.
    std::ofstream(model) << tiny_model;
    const std::vector<std::string>& known = known_architectures();
    for (const DeviceTypeCount& type : facts.types) {
        if (std::find(known.begin(), known.end(), type.device_type) == known.end()) {
            continue;  // no agent can be configured for an architecture the plug-in lacks
        }
        // The lookup creates the entry with no failure, which is how success is recorded: after
        // the loop, an architecture with an empty value was taken, and one missing from the map
        // was never tried. References into a std::map stay valid as entries are added.
        std::optional<StepFailure>& failure = facts.configured[type.device_type];
        try {
            // The agent lives only inside this try block, so it lets go of one architecture's
            // devices before the next is configured. The configuration passed is {"DEVICE":
            // [{"DeviceType": NAME}]}.
            AgentPtr agent = plugin.create_agent(model);
            agent->Configure(nlohmann::json{
                {"DEVICE", nlohmann::json::array({{{"DeviceType", type.device_type}}})}});
        } catch (const std::exception& error) {
            // Past the virtual device, the devices were taken: a model the runtime does not
            // take (the vendor's runtime and this file) says nothing about them.
            const std::string message = report_message(error.what());
            // rfind with position 0 asks whether the message starts with this text. In that case
            // the entry stays without a failure and counts as success.
            if (message.rfind("Failed to create infer model", 0) != 0) {
                failure = failure_of(error, facts.runtime->version);
            }
        }
    }
}

// This finding can only pass, since it is made after the plug-in has loaded. It reports the
// version, the path and the runtime library the file names, and has wording for a missing version
// or library.
Finding plugin_finding(const Facts& facts) {
    const std::string built_for = runtime_library_needed(facts.plugin_file.needed);
    const bool stand_in = built_for.rfind("libhailort_sim", 0) == 0;
    return pass("plug-in",
                (facts.plugin_file.version.empty() ? std::string("a plug-in without a version")
                                                   : facts.plugin_file.version) +
                    " at " + facts.plugin_path + ", built for " +
                    (built_for.empty()
                         ? std::string("no HailoRT runtime")
                         : built_for + (stand_in ? " (the HailoRT stand-in)" : " (HailoRT)")));
}

Finding runtime_finding(const Facts& facts) {
    const std::string built_for = runtime_library_needed(facts.plugin_file.needed);
    if (!facts.runtime) {
        return fail("runtime library", "no HailoRT runtime library is loaded with the plug-in",
                    "use a plug-in built against HailoRT");
    }
    const std::string wanted = version_in_library_name(built_for);
    // The versions must match exactly as text. A library name that yields no version cannot be
    // compared, so whatever runtime is loaded then passes.
    if (!wanted.empty() && wanted != facts.runtime->version) {
        return fail(
            "runtime library",
            "HailoRT " + facts.runtime->version + " at " + facts.runtime->path +
                ", but the plug-in was built for " + wanted,
            "install HailoRT " + wanted + " or a plug-in built for " + facts.runtime->version);
    }
    return pass("runtime library",
                "HailoRT " + facts.runtime->version + " at " + facts.runtime->path);
}

// The first failure among `failures` whose cause belongs to `check`.
const StepFailure* failure_for(const std::vector<const StepFailure*>& failures,
                               const std::string& check) {
    // The result points into the caller's failures, here the entries of Facts, so those must not
    // change while it is in use. Failures without known advice are passed over and left to the
    // caller.
    for (const StepFailure* failure : failures) {
        if (failure->advice && failure->advice->check == check) {
            return failure;
        }
    }
    return nullptr;
}

// The failure must have its advice set, as it is dereferenced without a test; the results of
// failure_for meet this.
Finding known_failure(const std::string& check, const StepFailure& failure) {
    return fail(check, failure.advice->cause, failure.advice->advice);
}

// Two devices of type A and one of type B give "2 A, 1 B"; no types give an empty text.
std::string devices_text(const std::vector<DeviceTypeCount>& types) {
    std::string text;
    for (const DeviceTypeCount& type : types) {
        text +=
            (text.empty() ? "" : ", ") + std::to_string(type.device_count) + " " + type.device_type;
    }
    return text;
}

Finding devices_finding(const Facts& facts) {
    // Each architecture's report may name the same unreadable device: each is told once.
    std::string unread;
    std::string advice;
    for (const StepFailure& failure : facts.unread) {
        const std::string text =
            failure.message + (failure.advice ? " (" + failure.advice->cause + ")" : "");
        // The comparison is by content: a text already found in the list so far is not added
        // again, so one device named by three reports appears once.
        if (unread.find(text) == std::string::npos) {
            unread += (unread.empty() ? "" : "; ") + text;
        }
        // The first failure settles the advice for the whole finding. If its cause is unknown, the
        // general hint is used, even when a later failure has advice of its own.
        if (advice.empty()) {
            advice = failure.advice ? failure.advice->advice
                                    : "run 'zm-host status' for the plug-in's report, and "
                                      "check the device";
        }
    }
    if (!unread.empty()) {
        // Devices that were found are still named in a failure, as in "2 A; could not read: ...".
        const std::string found = facts.types.empty() ? "" : devices_text(facts.types) + "; ";
        return fail("devices", found + "could not read: " + unread, advice);
    }
    // This comes after the unreadable devices on purpose: a device that is present but cannot be
    // opened leaves types empty too, and looking for a badly seated card would mislead.
    if (facts.types.empty()) {
        return fail("devices", "no Hailo devices found",
                    "check that the card is seated and that 'lspci -d 1e60:' lists it");
    }
    return pass("devices", devices_text(facts.types));
}

Finding firmware_finding(const Facts& facts) {
    const std::string& version = facts.runtime->version;
    std::string mismatched;
    for (const nlohmann::json& device : facts.devices) {
        const std::string firmware = device.value("Firmware Version", "");
        // Firmware and runtime versions are compared as exact text, and each device that differs
        // is listed with its own version, so one finding covers them all.
        if (firmware != version) {
            mismatched +=
                (mismatched.empty() ? "" : ", ") + device.value("ID", "?") + " has " + firmware;
        }
    }
    // Without this test an empty device list would have no mismatch and would pass below without
    // anything having been compared.
    if (facts.devices.empty()) {
        return skipped("firmware", "no device could be read");
    }
    if (!mismatched.empty()) {
        return fail("firmware", mismatched + ", the runtime library is " + version,
                    "install the firmware of HailoRT " + version +
                        " (package hailort-pcie-driver brings it), then reboot");
    }
    return pass("firmware", "every device has firmware " + version);
}

}  // namespace

// A skipped check counts against the report as a failed one does, because nothing is known about
// what it would have found.
bool DoctorReport::passed() const {
    for (const Finding& finding : findings) {
        if (finding.result != CheckResult::pass) {
            return false;
        }
    }
    return true;
}

namespace {

// What a stage of the checks found, and whether the checks after it can run: a reason to stop
// marks every check not yet made as skipped for it.
using Stop = std::optional<std::string>;

void skip_rest(std::vector<Finding>& findings, const std::string& why) {
    // The names must match those the stages give their findings, since a check counts as made by
    // its name. If the driver fails, the devices, firmware, service and access checks are added as
    // skipped. The runtime log is not listed, because run_doctor checks it in any case.
    for (const char* check :
         {"plug-in", "runtime library", "driver", "devices", "firmware", "service", "access"}) {
        bool done = false;
        for (const Finding& finding : findings) {
            done = done || finding.check == check;
        }
        if (!done) {
            findings.push_back(skipped(check, why));
        }
    }
}

// The plug-in and the runtime library it brings in.
Stop load_stage(const std::string& plugin_path, Facts& facts,
                std::unique_ptr<PluginLibrary>& plugin, std::vector<Finding>& findings) {
    try {
        facts.plugin_path = plugin_path.empty() ? default_plugin_path() : plugin_path;
        // The file's facts are read before loading, so that when loading fails the handler below
        // still knows which runtime library the plug-in needs.
        facts.plugin_file = read_plugin_file(facts.plugin_path);
        plugin = std::make_unique<PluginLibrary>(facts.plugin_path);
    } catch (const std::exception& error) {
        const std::string built_for = runtime_library_needed(facts.plugin_file.needed);
        const std::string reason = error.what();
        // A load error that names the needed runtime library is put down to that library. Both
        // checks then get a finding, so skip_rest adds neither again; in the other branch the
        // runtime check is left for it to mark as skipped.
        if (!built_for.empty() && reason.find(built_for) != std::string::npos) {
            findings.push_back(fail("plug-in", reason, "install its runtime library (below)"));
            const std::string version = version_in_library_name(built_for);
            findings.push_back(fail("runtime library", built_for + " is not found",
                                    "install HailoRT " + version +
                                        " (package hailort), or add the directory that holds " +
                                        built_for + " to LD_LIBRARY_PATH"));
        } else {
            findings.push_back(
                fail("plug-in", reason, "give the plug-in with --plugin PATH, or reinstall it"));
        }
        return "the plug-in must load first";
    }
    facts.runtime = loaded_runtime();
    findings.push_back(plugin_finding(facts));
    findings.push_back(runtime_finding(facts));
    // The last finding is the runtime's. A version mismatch stops the checks here just as a
    // missing runtime does.
    if (findings.back().result != CheckResult::pass) {
        return "the runtime library must load first";
    }
    return std::nullopt;
}

// The driver, as scanning and reading the devices tell it.
Stop driver_stage(const PluginLibrary& plugin, Facts& facts, std::vector<Finding>& findings) {
    try {
        facts.types = plugin.supported_device_types();
    } catch (const std::exception& error) {
        facts.scan_failure = failure_of(error, facts.runtime->version);
    }
    // After a failed scan there are no types to ask about, and the status reports would go through
    // the same trouble.
    if (!facts.scan_failure) {
        read_status_reports(plugin, facts);
    }
    // The scan failure goes in first, so if it and a device both have the driver as their cause,
    // the scan's is reported. The pointers refer to facts, which is not changed again in this
    // stage.
    std::vector<const StepFailure*> device_failures;
    if (facts.scan_failure) {
        device_failures.push_back(&*facts.scan_failure);
    }
    for (const StepFailure& failure : facts.unread) {
        device_failures.push_back(&failure);
    }
    if (const StepFailure* driver = failure_for(device_failures, "driver")) {
        findings.push_back(known_failure("driver", *driver));
        return "the driver must work first";
    }
    // A scan failure with no known driver cause is still reported under this check, with its plain
    // message. Unreadable devices with other causes do not fail the driver; devices_finding tells
    // them.
    if (facts.scan_failure) {
        findings.push_back(fail("driver",
                                "scanning for devices failed: " + facts.scan_failure->message,
                                "run 'zm-host -v devices' to see the runtime's own messages"));
        return "scanning for devices must work first";
    }
    findings.push_back(pass("driver", "scanning for devices works"));
    return std::nullopt;
}

// The devices found, and their firmware.
Stop devices_stage(const Facts& facts, std::vector<Finding>& findings) {
    findings.push_back(devices_finding(facts));
    // Only a lack of types stops the checks. If some devices were found and others could not be
    // read, the devices check fails but the firmware, service and access checks go on with those
    // found.
    if (facts.types.empty()) {
        return "devices must be found first";
    }
    findings.push_back(firmware_finding(facts));
    return std::nullopt;
}

// The multi-process service, as one throw-away agent per architecture meets it.
Stop service_stage(const PluginLibrary& plugin, Facts& facts, std::vector<Finding>& findings) {
    configure_agents(plugin, facts);
    // The map is empty when none of the types found is a known architecture, since
    // configure_agents skips those without an entry.
    if (facts.configured.empty()) {
        return "no device of an architecture the plug-in serves";
    }
    std::vector<const StepFailure*> configure_failures;
    for (const auto& [architecture, failure] : facts.configured) {
        if (failure) {
            configure_failures.push_back(&*failure);
        }
    }
    // Only a failure whose cause belongs to the service is reported here and stops the checks.
    // Others stay in facts.configured, where access_finding picks them up.
    if (const StepFailure* service = failure_for(configure_failures, "service")) {
        findings.push_back(known_failure("service", *service));
        return "the multi-process service must work first";
    }
    findings.push_back(pass("service", "the multi-process service took a virtual device"));
    return std::nullopt;
}

// Whether each architecture's devices could be taken.
Finding access_finding(const Facts& facts) {
    std::string refused;
    std::string advice;
    for (const auto& [architecture, failure] : facts.configured) {
        if (!failure) {
            continue;
        }
        // A known cause is preferred to the raw message. With two refusals the text reads "A:
        // cause; B: message", and the advice comes from the first.
        refused += (refused.empty() ? "" : "; ") + architecture + ": " +
                   (failure->advice ? failure->advice->cause : failure->message);
        if (advice.empty()) {
            advice = failure->advice ? failure->advice->advice
                                     : "run 'zm-host run MODEL --device " + architecture +
                                           "' for the plug-in's report";
        }
    }
    return refused.empty()
               ? pass("access", "the devices of " + devices_text(facts.types) + " can be taken")
               : fail("access", refused, advice);
}

// Where the runtime's log file goes. No log file for want of a safe directory is a failure: the
// plug-in's own log and trace files go to the same directory, so they are missing too.
Finding runtime_log_finding(const RuntimeLog& log) {
    if (!log.refusal.empty()) {
        return fail("runtime log", runtime_log_text(log),
                    "make " + log.refused_directory +
                        " a directory of yours that no other user can write, as each directory "
                        "above it must be (or root's), or set HAILORT_LOGGER_PATH to such a "
                        "directory");
    }
    return pass("runtime log", runtime_log_text(log));
}

}  // namespace

DoctorReport run_doctor(const std::string& plugin_path) {
    DoctorReport report;
    Facts facts;
    std::unique_ptr<PluginLibrary> plugin;
    // Each stage runs only if the one before gave no reason to stop, which is what allows the
    // plug-in pointer and facts.runtime to be dereferenced in the later ones.
    Stop stop = load_stage(plugin_path, facts, plugin, report.findings);
    if (!stop) {
        stop = driver_stage(*plugin, facts, report.findings);
    }
    if (!stop) {
        stop = devices_stage(facts, report.findings);
    }
    if (!stop) {
        stop = service_stage(*plugin, facts, report.findings);
    }
    if (stop) {
        skip_rest(report.findings, *stop);
    } else {
        // The access check needs the results of service_stage, so it is made only when every stage
        // went through; otherwise skip_rest lists it as skipped.
        report.findings.push_back(access_finding(facts));
    }
    // This check does not depend on the stages, so it comes last whether or not they stopped.
    report.findings.push_back(runtime_log_finding(runtime_log()));
    return report;
}

std::string doctor_text(const DoctorReport& report) {
    std::string text;
    size_t failed = 0;
    for (const Finding& finding : report.findings) {
        const char* mark = finding.result == CheckResult::pass   ? "[ ok ] "
                           : finding.result == CheckResult::fail ? "[FAIL] "
                                                                 : "[skip] ";
        // Only failures are counted, but the total includes skipped checks: a driver failure that
        // skips four others reads "1 of 8 checks failed."
        failed += finding.result == CheckResult::fail ? 1 : 0;
        text += mark + finding.check + ": " + finding.found + "\n";
        if (!finding.advice.empty()) {
            text += "       what to do: " + finding.advice + "\n";
        }
    }
    return text + (report.passed()
                       ? "Every check passed.\n"
                       : std::to_string(failed) + " of " + std::to_string(report.findings.size()) +
                             " checks failed.\n");
}

nlohmann::json doctor_json(const DoctorReport& report) {
    nlohmann::json checks = nlohmann::json::array();
    for (const Finding& finding : report.findings) {
        nlohmann::json entry = {{"check", finding.check},
                                {"result", finding.result == CheckResult::pass   ? "pass"
                                           : finding.result == CheckResult::fail ? "fail"
                                                                                 : "skipped"},
                                {"found", finding.found}};
        // The key is left out when there is no advice, so readers of the JSON must treat it as
        // optional.
        if (!finding.advice.empty()) {
            entry["advice"] = finding.advice;
        }
        checks.push_back(std::move(entry));
    }
    return {{"passed", report.passed()}, {"checks", std::move(checks)}};
}

}  // namespace zm_host
