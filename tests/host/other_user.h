// zm-host run as a local user other than the test's, for tests in which one user plants files
// where another user's zm-host will write. Acting as two users at will takes root.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

namespace zm_test_users {

// Users that need no entry in the password database: ownership and permission checks go by the
// numbers alone.
constexpr uid_t victim = 61001;
constexpr uid_t attacker = 61002;

// Why the test cannot act as other users here, or empty when it can.
inline std::string why_not_other_users() {
    if (geteuid() != 0) {
        return "acting as other users needs root";
    }
    if (access("/usr/bin/setpriv", X_OK) != 0) {
        return "acting as other users needs /usr/bin/setpriv";
    }
    return "";
}

struct UserRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs zm-host as `user` (its group of the same number, no others) with `env` added to the
// test's environment. Output goes to files in `capture` (a directory of the test's).
inline UserRun run_zm_host_as(uid_t user, const std::vector<std::string>& args,
                              const std::vector<std::string>& env, const std::string& capture,
                              std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user),
                                     "--regid=" + std::to_string(user), "--clear-groups",
                                     ZM_HOST_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    UserRun run;
    run.exit_code = zm_test::run_program(argv, env, limit, {capture + "out", capture + "err"});
    run.out = zm_test::read_file(capture + "out");
    run.err = zm_test::read_file(capture + "err");
    return run;
}

}  // namespace zm_test_users
