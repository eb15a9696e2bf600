/*
 * Gives tests directories and environment variables that destructors undo, with small helpers for
 * reading files and writing the trace configuration. Variables change for the whole process, so
 * scopes that set the same name must end in reverse order to bring the first value back.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zm_test {

TempDir::TempDir() {
    // mkdtemp overwrites the six X in place, so pattern holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "zm-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    m_path = pattern + "/";
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A directory without its owner permissions could not be emptied, so they are added back
    // before the removal.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
    const char* old = std::getenv(name);
    // Kept apart from the text, because a variable set to "" must come back as set and not be
    // removed.
    m_had_old = old != nullptr;
    if (m_had_old) {
        m_old = old;
    }
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (m_had_old) {
        setenv(m_name.c_str(), m_old.c_str(), 1);
    } else {
        unsetenv(m_name.c_str());
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string traces_dir(const std::string& home) { return home + ".local/share/Zelmora/traces/"; }

void write_trace_config(const std::string& home, const std::string& content) {
    std::filesystem::create_directories(traces_dir(home));
    std::ofstream(traces_dir(home) + "zm_trace.ini") << content;
}

}  // namespace zm_test
