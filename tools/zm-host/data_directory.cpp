// The home directory as the plug-in reads it: HOME wins even when empty; only an unset HOME
// consults the password database.
#include "data_directory.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>

namespace zm_host {

namespace {

// Only zm-host's main thread looks it up (the plug-in uses the reentrant form).
std::optional<std::string> password_entry_home() {
    const struct passwd* entry = getpwuid(getuid());
    if (entry == nullptr || entry->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::string(entry->pw_dir);
}

std::string with_slash(std::string path) {
    return path.empty() || path.back() == '/' ? path : path + '/';
}

}  // namespace

std::string user_data_directory() {
    const char* variable = getenv("HOME");
    const std::optional<std::string> home =
        variable != nullptr ? std::optional<std::string>(variable) : password_entry_home();
    if (home && !home->empty() && home->front() == '/') {
        return with_slash(*home) + ".local/share/Zelmora/";
    }
    const char* temporary = getenv("TMPDIR");
    const std::string shared = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
    return with_slash(shared) + "Zelmora-" + std::to_string(geteuid()) + "/";
}

}  // namespace zm_host
