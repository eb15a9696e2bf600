/*
 * Starts a program with posix_spawn under a merged environment and optional output files, then
 * polls for its end until a time limit. The caller's variables come first, and an inherited one is
 * added only when no given entry has its name. The waiting half can also be used alone for a child
 * started in another way.
 */
#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace zm_test {

int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                std::chrono::seconds limit, const ProgramOutput& output) {
    std::vector<std::string> env_texts = env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        // For the inherited "HOME=/a" the length is 4: "HOME=/b" in env replaces it, while
        // "HOMEX=1" does not, as its character at index 4 is 'X' and not '='.
        const size_t name_length = equals != nullptr ? static_cast<size_t>(equals - *entry) : 0;
        bool replaced = false;
        for (const std::string& text : env)
            replaced = replaced || (text.size() > name_length && text[name_length] == '=' &&
                                    text.compare(0, name_length, *entry, name_length) == 0);
        if (!replaced)
            env_texts.emplace_back(*entry);
    }
    // These pointers refer to the strings in env_texts, which must not grow from here on, or
    // reallocation could leave them dangling.
    std::vector<char*> env_pointers;
    for (std::string& text : env_texts)
        env_pointers.push_back(text.data());
    env_pointers.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (std::string& arg : args)
        arg_pointers.push_back(arg.data());
    arg_pointers.push_back(nullptr);

    if (argv.empty())
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (!output.out_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, output.out_path.c_str(), flags, 0600);
    if (!output.err_path.empty())
        posix_spawn_file_actions_addopen(&actions, 2, output.err_path.c_str(), flags, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, arg_pointers[0], &actions, nullptr, arg_pointers.data(),
                                    env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    return wait_for_exit(pid, limit);
}

int wait_for_exit(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // WNOHANG makes this return 0 while the child runs, so the deadline is looked at between
        // polls, about every 10 ms.
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (ended < 0 || std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // A killed child stays a zombie until it is reaped, so this call blocks for it.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace zm_test
