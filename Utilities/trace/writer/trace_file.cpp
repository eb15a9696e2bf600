// The trace file's lifecycle on the writer side: choosing and opening it with its header, and
// closing it with statistics and footer.
#include <cstring>
#include <ctime>
#include <iomanip>

#include "writer/trace_file.h"
#include "zm_file_helpers.h"
#include "zm_trace.h"

namespace ZMTrace {
namespace {

std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    char text[64];
    if (ctime_r(&now, text) == nullptr)
        return "\n";
    return text;
}

const char* level_name(unsigned level) {
    switch (level) {
        case Level::Basic: return "Basic";
        case Level::Detailed: return "Detailed";
        case Level::Full: return "Full";
        default: return "None";
    }
}

void write_header(TracingFacility& facility) {
    std::ofstream& out = facility.ownStream;
    out << "----------------------------------------\n"
        << "Started: " << local_time_text() << "\n"
        << "Enabled trace groups:\n";
    bool any = false;
    for (size_t i = 0; i < facility.groupCount; ++i) {
        const unsigned level = groupLevel(facility.groups[i].levelVar);
        if (level == 0)
            continue;
        any = true;
        out << "  " << std::left << std::setw(32) << facility.groups[i].name << " = "
            << level_name(level) << "\n";
    }
    out << (any ? "\n" : "  <none>\n\n");
    if (facility.statisticsEnabled)
        out << "Trace statistics enabled\n";
    if (facility.immediateFlush)
        out << "Immediate flush enabled (NOTE: this option degrades performance)\n";
    out << "\n\nLine format:\n"
        << "[<Timestamp, us>:<delta, us] <thread ID> [<level>] <type> <name>: <message> <-- "
           "<duration, usec>\n"
        << "* in first position means timing of this trace point is distorted by forced file "
           "flush\n\n";
}

void write_statistics(TracingFacility& facility) {
    std::ostream& out = *facility.outStream;
    out << "\n--------------Statistics--------------\n\n" << std::fixed << std::setprecision(1);
    for (const auto& [name, stats] : facility.statistics) {
        out << name << " = [" << static_cast<double>(stats.min) * 0.001 << " < "
            << static_cast<double>(stats.total) / static_cast<double>(stats.count) * 0.001 << "/"
            << stats.count << " < " << static_cast<double>(stats.max) * 0.001 << "] usec\n";
    }
}

}  // namespace

void ownStreamCheckOpen(TracingFacility& facility) {
    if (!facility.useOwnStream ||
        (facility.ownStream.is_open() && !facility.reopenRequested.load()))
        return;
    try {
        const std::string chosen = ZM::FileHelper::notUsedFileInDirBackupAndGet(
            ZM::FileHelper::appdata_zm_dir() + "traces/", facility.traceFileName);
        if (facility.ownStream.is_open())
            ownStreamClose(facility);
        // No name to be had (all held by running processes) means no file, and the name is
        // kept for the next try.
        if (!chosen.empty())
            facility.traceFileName = chosen;
        if (ZM::FileHelper::openChosenFile(facility.ownStream, chosen))
            write_header(facility);
    } catch (...) {
        // A file that cannot be chosen counts as one that cannot be opened: no lines are
        // written, and the next batch tries again.
        if (!facility.ownStream.is_open())
            facility.ownStream.setstate(std::ios::failbit);
    }
    facility.reopenRequested.store(false);
}

void ownStreamClose(TracingFacility& facility) {
    if (facility.outStream->good() && facility.statisticsEnabled) {
        write_statistics(facility);
        facility.statistics.clear();
    }
    if (!facility.ownStream.is_open())
        return;
    if (facility.ownStream.good()) {
        facility.ownStream << "\nFinished: " << local_time_text() << "\n"
                           << "\n--------------end of trace--------------\n";
    }
    facility.ownStream.close();
}

}  // namespace ZMTrace
