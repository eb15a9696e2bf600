// Group registration and zm_trace.ini; runs during module initialisation.
#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include "zm_file_helpers.h"
#include "zm_trace.h"

namespace ZMTrace {
namespace {

// Applies configured levels to groups as they register, reading the configuration once, on the
// first registration. configCount drives this: 0 means unread, SIZE_MAX means read without a group
// line, and other values count the entries. Lines that are not switches become entries, which
// registration searches by name; a group without an entry keeps the level its variable already
// has.
const char* const kConfigFileName = "zm_trace.ini";
// 1000 groups of 63-character names with their levels take about 80 KiB; what lies beyond this
// (a device, a runaway file) is not read, and a line cut at the limit is dropped.
constexpr size_t kConfigFileLimit = 256 * 1024;

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool is_comment(const std::string& line) {
    // Looks at the first column only, so an indented mark does not start a comment. The caller has
    // already dropped lines shorter than two characters.
    return line[0] == '#' || line[0] == ';' || (line[0] == '/' && line[1] == '/');
}

bool switch_value(const std::string& value) {
    return value == "yes" || value == "true" || value == "1";
}

unsigned level_value(const std::string& value) {
    if (value == "basic")
        return Level::Basic;
    if (value == "detailed")
        return Level::Detailed;
    if (value == "full")
        return Level::Full;
    // An unknown or empty value, such as "3", switches the group off.
    return Level::None;
}

// Names match regardless of the case of ASCII letters.
bool same_group_name(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char ca = *a;
        char cb = *b;
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<char>(cb - 'A' + 'a');
        if (ca != cb)
            return false;
        if (ca == '\0')
            return true;
    }
}

}  // namespace

void TraceGroupsRegistry::registerGroup(unsigned* levelVar, const char* name) {
    if (groupCount >= kMaxGroups)
        return;
    groups[groupCount] = GroupEntry{levelVar, name};
    if (configCount == 0)
        loadConfig();
    if (configCount != 0 && configCount != kConfigEmpty) {
        for (size_t i = 0; i < configCount; ++i) {
            // The first matching entry wins: with Foo=basic before foo=full, the group gets Basic.
            if (same_group_name(configEntries[i].name, name)) {
                // Threads of other modules sharing the variable may already read it.
                __atomic_store_n(levelVar, configEntries[i].level, __ATOMIC_RELAXED);
                break;
            }
        }
    }
    ++groupCount;
}

void TraceGroupsRegistry::loadConfig() {
    std::optional<std::string> content;
    try {
        content = ZM::FileHelper::readRegularFile(
            ZM::FileHelper::appdata_zm_dir() + "traces/" + kConfigFileName, kConfigFileLimit);
    } catch (...) {
        // A home directory that cannot be created counts as a missing file.
    }
    if (!content) {
        configCount = kConfigEmpty;
        return;
    }
    // Content that fills the limit may end in the middle of a line, and Foo=full cut to Foo=ful
    // would read as None. If there is no line feed at all, nothing is kept.
    if (content->size() == kConfigFileLimit) {
        const size_t last_line_feed = content->rfind('\n');
        content->resize(last_line_feed == std::string::npos ? 0 : last_line_feed + 1);
    }
    std::istringstream file(*content);
    std::string line;
    while (std::getline(file, line)) {
        if (line.size() <= 1 || is_comment(line))
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = lowered(trimmed(line.substr(equals + 1)));
        // Switch names must match in case, while their values need not. A repeated switch takes
        // its last value, unlike a repeated group.
        if (key == "__TraceStatisticsEnable") {
            statisticsEnabled = switch_value(value);
        } else if (key == "__TraceImmediateFlush") {
            immediateFlush = switch_value(value);
        } else if (key == "__TraceToStdout") {
            traceToStdout = switch_value(value);
        } else if (configCount < kMaxConfigEntries) {
            // Once 1000 entries exist, further group lines are ignored, but switches after them
            // still count.
            GroupConfig& entry = configEntries[configCount++];
            entry.level = level_value(value);
            // Keeps at most 63 characters plus the NUL, so a longer group name finds no entry.
            const size_t length = std::min(key.size(), sizeof entry.name - 1);
            std::memcpy(entry.name, key.data(), length);
            entry.name[length] = '\0';
        }
    }
    // Without this mark, the next registration would read the file again.
    if (configCount == 0)
        configCount = kConfigEmpty;
}

bool defineGroup(unsigned* levelVar, std::once_flag* once, const char* name) {
    // Modules that define the same group share the flag, so the first one to get here chooses the
    // facility, and concurrent callers wait until it is done. The constant result gives the
    // macro's static bool an initialiser, which is what makes registration run at module load.
    std::call_once(*once, [&] { manageTracingFacility(nullptr)->registerGroup(levelVar, name); });
    return true;
}

}  // namespace ZMTrace
