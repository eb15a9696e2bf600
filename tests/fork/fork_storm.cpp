// Forks again and again while threads keep the plug-in busy; every child must use the agents it
// inherited as <child> says (run-frames, the default: report, trace and run frames;
// reconfigure-and-free: configure, run and free each) within its watchdog, and this process
// must report, trace and run frames afterwards. <model> defaults to the bundled classifier.
//   fork_storm <load> <threads> <forks> [<child> [<model>]]
// Prints the forks' latencies; ends with 0 when every fork returned and every check passed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fork_scenarios.h"

namespace {

constexpr unsigned kChildLimitS = 20;

}  // namespace

int main(int argc, char** argv) {
    fork_test::Load load;
    fork_test::ChildUse use = fork_test::ChildUse::RunFrames;
    if (argc < 4 || argc > 6 || !fork_test::load_from_name(argv[1], load) ||
        (argc >= 5 && !fork_test::child_use_from_name(argv[4], use))) {
        std::fprintf(stderr, "usage: fork_storm <load> <threads> <forks> [<child> [<model>]]\n");
        return 2;
    }
    const unsigned threads = static_cast<unsigned>(std::atoi(argv[2]));
    const int forks = std::atoi(argv[3]);
    const std::string model = argc == 6 ? argv[5] : ZM_CLASSIFIER_MODEL;

    int failed_children = 0;
    std::vector<int64_t> latencies;
    fork_test::AgentPtr before = fork_test::configured_agent(model);
    uint64_t wrong = 0;
    {
        fork_test::Busy busy(load, threads, model);
        std::vector<ZM::RuntimeAgentIf*> inherited = busy.agents();
        inherited.insert(inherited.begin(), before.get());
        for (int i = 0; i < forks; ++i) {
            const fork_test::Forked forked =
                fork_test::fork_and_check(inherited, model, kChildLimitS, use);
            latencies.push_back(forked.fork_ns);
            const int status = fork_test::wait_child(forked.child, kChildLimitS + 10);
            if (status != 0) {
                std::fprintf(stderr, "fork %d: child ended with %d\n", i, status);
                ++failed_children;
            }
        }
        wrong = busy.wrong();
    }
    const std::string after = fork_test::report_trace_and_run(*before, model);
    if (!after.empty())
        std::fprintf(stderr, "parent after the forks: %s\n", after.c_str());
    if (wrong != 0)
        std::fprintf(stderr, "%llu calls of the load went wrong\n",
                     static_cast<unsigned long long>(wrong));

    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies.empty() ? 0.0
                                 : static_cast<double>(latencies[static_cast<size_t>(
                                       q * static_cast<double>(latencies.size() - 1))]) /
                                       1000.0;
    };
    std::printf(
        "%s x%u: %d forks, %d children failed, fork p50 %.0f us, p99 %.0f us, max %.0f us\n",
        argv[1], threads, forks, failed_children, at(0.5), at(0.99), at(1.0));
    return failed_children == 0 && after.empty() && wrong == 0 ? 0 : 1;
}
