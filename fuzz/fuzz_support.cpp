/*
 * Redirects the process's HOME and standard output once, and ends the process through fail when a
 * setup step it checks goes wrong.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zm_fuzz {

const char* use_private_home() {
    static std::string home;
    // Later calls return the same directory and change nothing.
    if (!home.empty())
        return home.c_str();
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zm-fuzz-home-XXXXXX";
    // mkdtemp overwrites the X's in place, so pattern then holds the created path.
    if (mkdtemp(pattern.data()) == nullptr)
        fail("cannot create a private HOME");
    home = pattern;
    setenv("HOME", home.c_str(), 1);
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        fail("cannot redirect standard output");
    return home.c_str();
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

}  // namespace zm_fuzz
