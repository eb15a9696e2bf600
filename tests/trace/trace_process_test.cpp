// The module's facility and its substitution, many threads at once, and processes that end or
// unload the plug-in while records are pending.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "captured_facility.h"
#include "run_program.h"
#include "sanitized_build.h"
#include "temp_dir.h"
#include "text_lines.h"
#include "trace_fork.h"
#include "trace_test_support.h"
#include "zm_trace.h"

namespace {

using ZMTrace::Message;
using ZMTrace::TracingFacility;

// Facilities are examined in place, put under load from several threads, and forked at moments the
// tests choose by holding the output, the mutex or the spin flag. The process tests instead run a
// child program with a temporary HOME and read the trace file once it has ended. A facility or
// process has to finish before its file is read, because the footer is written last. This first
// test puts the module's own facility back, so later users of the module see no substitute.
TEST(TraceInstance, SubstitutesAreHandedOutAndRemoved) {
    TracingFacility* const own = manageTracingFacility(nullptr);
    EXPECT_EQ(manageTracingFacility(nullptr), own);
    auto f = std::make_unique<TracingFacility>();
    auto g = std::make_unique<TracingFacility>();
    // An address with all bits set asks for the removal of the substitute, since null already
    // means a plain query.
    auto* const remove = reinterpret_cast<TracingFacility*>(~uintptr_t{0});
    // Each call returns the facility that was current before it: installing f gives own, and
    // installing g gives f.
    EXPECT_EQ(manageTracingFacility(f.get()), own);
    EXPECT_EQ(manageTracingFacility(nullptr), f.get());
    EXPECT_EQ(manageTracingFacility(g.get()), f.get());
    EXPECT_EQ(manageTracingFacility(remove), g.get());
    // Removing g leads back to the module's own facility and not to f, so substitutes are not
    // stacked.
    EXPECT_EQ(manageTracingFacility(nullptr), own);
    EXPECT_EQ(manageTracingFacility(own), own);
    EXPECT_EQ(manageTracingFacility(nullptr), own);
    EXPECT_EQ(manageTracingFacility(remove), own);
}

TEST(TraceInstance, NewFacilityIsEmpty) {
    auto f = std::make_unique<TracingFacility>();
    EXPECT_EQ(f->ringCapacity, 10000u);
    EXPECT_EQ(f->arenaCapacity, 100000u);
    for (size_t i = 0; i < f->ringCapacity; ++i)
        ASSERT_EQ(f->ring[i].type, 0u);
    EXPECT_EQ(f->ringWriteIndex.load(), 0u);
    EXPECT_EQ(f->ringReadIndex.load(), 0u);
    // The pointer refers to a member of the same object, so a facility has to stay at its address.
    EXPECT_EQ(f->outStream, &f->ownStream);
    // Construction opens no file; a facility that records nothing leaves none behind, as the
    // unload test checks for its child.
    EXPECT_FALSE(f->ownStream.is_open());
    EXPECT_EQ(f->traceFileName, "zm_trace.trace_tests.txt");
}

// Hosts and other modules compiled against zm_trace.h use a shared facility's members in place:
// every member stays where it is on x86-64 with libstdc++, and TraceRec with it.
TEST(TraceInstance, LayoutSharedWithHostsStaysPut) {
    // Nothing is constructed here: the storage only supplies a base address, and the members'
    // addresses are taken without reading them.
    alignas(TracingFacility) static char storage[sizeof(TracingFacility)];
    const auto* const f = reinterpret_cast<const TracingFacility*>(storage);
    const auto at = [&](const void* member) {
        return static_cast<size_t>(static_cast<const char*>(member) - storage);
    };
    // The order must match the expected offsets below, which are paired with these names by index.
    const std::pair<const char*, size_t> members[] = {
        {"statisticsEnabled", at(&f->statisticsEnabled)},
        {"immediateFlush", at(&f->immediateFlush)},
        {"traceToStdout", at(&f->traceToStdout)},
        {"groupCount", at(&f->groupCount)},
        {"groups", at(&f->groups)},
        {"configEntries", at(&f->configEntries)},
        {"configCount", at(&f->configCount)},
        {"ring", at(&f->ring)},
        {"ringCapacity", at(&f->ringCapacity)},
        {"ringWriteIndex", at(&f->ringWriteIndex)},
        {"ringReadIndex", at(&f->ringReadIndex)},
        {"textArena", at(&f->textArena)},
        {"arenaCapacity", at(&f->arenaCapacity)},
        {"arenaWritePos", at(&f->arenaWritePos)},
        {"arenaReadPos", at(&f->arenaReadPos)},
        {"arenaLock", at(&f->arenaLock)},
        {"wallClockOffset", at(&f->wallClockOffset)},
        {"workerThread", at(&f->workerThread)},
        {"wakeup", at(&f->wakeup)},
        {"mutex", at(&f->mutex)},
        {"stopRequested", at(&f->stopRequested)},
        {"flushRequested", at(&f->flushRequested)},
        {"reopenRequested", at(&f->reopenRequested)},
        {"outStream", at(&f->outStream)},
        {"ownStream", at(&f->ownStream)},
        {"traceFileName", at(&f->traceFileName)},
        {"useOwnStream", at(&f->useOwnStream)},
        {"statistics", at(&f->statistics)},
    };
    // An offset shifts with the size of whatever stands before it: traceFileName at 84728 and
    // useOwnStream at 84760 leave exactly the 32 bytes of a libstdc++ string. A changed number
    // means that modules built earlier would read the wrong member.
    const size_t expected[] = {0,     1,     2,     8,     16,    16016, 84016, 84024, 84032, 84040,
                               84048, 84056, 84064, 84072, 84080, 84088, 84096, 84104, 84112, 84160,
                               84200, 84201, 84202, 84208, 84216, 84728, 84760, 84768};
    ASSERT_EQ(std::size(members), std::size(expected));
    for (size_t i = 0; i < std::size(members); ++i)
        EXPECT_EQ(members[i].second, expected[i]) << members[i].first;
    EXPECT_EQ(sizeof(TracingFacility), 84816u);
    EXPECT_EQ(sizeof(ZMTrace::TraceRec), 56u);
    EXPECT_EQ(offsetof(ZMTrace::TraceRec, flags), 48u);
}

// 8 threads record scopes and messages at once; every record reaches the file exactly once and
// in each thread's order.
TEST(TraceLoad, NoRecordIsLostOrReordered) {
    constexpr int kThreads = 8;
    // With 50000 rounds this makes 8 * 50000 * 4 = 1,600,000 records, far more than the ring
    // holds, so slots are reused while threads compete.
    constexpr int kRounds = zm_test::sized_for_build(50000, 2500);  // 4 records a round
    // Declared before the facility, so the temporary home is in place when the trace file is
    // opened and remains until the file has been read.
    zm_test::TempHome home;
    auto facility = std::make_unique<TracingFacility>();
    // Set before the threads start and only read by them, so it needs no lock.
    unsigned group = 1;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kRounds; ++n) {
                {
                    ZMTrace::Tracer scope(facility.get(), &group, "Load::scope", 1, nullptr);
                    facility->tracePrintfDo(Message, "Load::inner", 1, "%d %d", t, n);
                }
                facility->tracePrintfDo(Message, "Load::after", 1, "%d %d", t, n);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    zm_test::wait_drained(*facility);
    std::string path;
    {
        // The name is copied while the facility still exists, and under the mutex that the writer
        // also takes.
        std::lock_guard<std::mutex> lock(facility->mutex);
        path = facility->traceFileName;
    }
    // Destruction completes the file with its footer; reading it earlier could miss the end.
    facility.reset();

    std::ifstream file(path);
    std::map<std::string, int> thread_of_label;
    std::vector<int> next(kThreads, 0);
    std::map<std::string, int> phase_of_label;
    size_t records = 0;
    bool footer = false;
    for (std::string line; std::getline(file, line);) {
        // Record lines begin with a bracket, or an asterisk for a record that waited, followed by
        // a digit. The rest is heading or footer.
        if (line.size() < 2 || (line[0] != '[' && line[0] != '*') || !std::isdigit(line[1])) {
            footer = footer || line == "--------------end of trace--------------";
            continue;
        }
        ++records;
        // The label is the two characters after the first "] ", and one separator follows it. From
        // "] ab [1] / Load::scope" come the label "ab" and the rest "[1] / Load::scope".
        const size_t label_at = line.find("] ") + 2;
        const std::string label = line.substr(label_at, 2);
        const std::string rest = line.substr(label_at + 3);
        // A label seen for the first time starts at phase 0. Each thread then has to go through
        // entry, inner message, exit and after message, whatever other threads' lines lie in
        // between.
        int& p = phase_of_label[label];
        int t = -1;
        int n = -1;
        if (p == 0) {
            ASSERT_EQ(rest, "[1] / Load::scope") << line;
        } else if (p == 1) {
            // White space in a sscanf format matches any run of it, so the indentation is not
            // checked on this line.
            ASSERT_EQ(std::sscanf(rest.c_str(), "[1]  - Load::inner: %d %d", &t, &n), 2) << line;
            // emplace leaves an existing entry alone, so the comparison is with the thread that
            // first used the label; two threads sharing a label would fail here.
            auto [at, fresh] = thread_of_label.emplace(label, t);
            ASSERT_EQ(at->second, t) << line;
            ASSERT_EQ(n, next[static_cast<size_t>(t)]) << line;
        } else if (p == 2) {
            ASSERT_EQ(rest.rfind("[1] \\ Load::scope  <-- ", 0), 0u) << line;
        } else {
            ASSERT_EQ(std::sscanf(rest.c_str(), "[1] - Load::after: %d %d", &t, &n), 2) << line;
            ASSERT_EQ(thread_of_label.at(label), t) << line;
            // The round number advances only with the last of the four records, so the inner and
            // the after message of one round must carry the same n.
            ASSERT_EQ(n, next[static_cast<size_t>(t)]++) << line;
        }
        p = (p + 1) % 4;
    }
    EXPECT_TRUE(footer);
    EXPECT_EQ(records, static_cast<size_t>(kThreads) * kRounds * 4);
    for (size_t t = 0; t < next.size(); ++t)
        EXPECT_EQ(next[t], kRounds) << "thread " << t;
}

// fork() waits for the write the writer is in, not for the rest of its batch.
TEST(TraceFork, ForkWaitsForOneWriteNotForTheBatch) {
    if (zm_test::kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer does not support threads in the child of a multi-threaded "
                        "process";
    trace_test::HeldOutput output;
    std::ostream out(&output);
    auto facility = std::make_unique<TracingFacility>();
    facility->useOwnStream = false;
    facility->outStream = &out;
    // Starts the writer and gets one write out of the way before the output is held; it is the 1
    // in the limit checked below.
    facility->traceDo(Message, "Start", 1, nullptr, 0);
    zm_test::wait_drained(*facility);

    output.hold();
    constexpr int kBatch = 3;
    {
        // Holding the mutex keeps the writer from taking the first record alone, so that all three
        // are in the ring when it next looks.
        std::lock_guard<std::mutex> stall(facility->mutex);
        for (int i = 0; i < kBatch; ++i)
            facility->traceDo(Message, "Batch", 1, nullptr, 0);
        // Records at level 1 do not wake the writer, so the test does it.
        facility->wakeup.notify_one();
    }
    output.wait_until_writing();
    std::atomic<bool> forked{false};
    std::thread forking([&] {
        const pid_t child = fork();
        // _exit ends the child without running exit handlers or static destructors, which belong
        // to the parent.
        if (child == 0)
            _exit(0);
        forked = true;
        int status = 0;
        waitpid(child, &status, 0);
    });
    // The write may go on only after the fork is known to be waiting; otherwise the fork could
    // come later and prove nothing.
    while (ZMTrace::forks_waiting.load() == 0)
        std::this_thread::yield();
    output.allow(1);  // the write the writer is in, and no other
    // If the fork did wait for the whole batch, it would never return while the output is held.
    // The deadline turns that hang into a failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!forked.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(forked.load());
    // Start and the batch make 1 + 3 = 4 writes, so fewer than 4 means that part of the batch was
    // still to come.
    EXPECT_LT(output.writes_done(), 1 + kBatch) << "fork waited for the whole batch";
    // The remaining writes must be let through before the facility is destroyed, as its writer
    // would otherwise stay blocked in the output.
    output.release();
    forking.join();
    facility.reset();
}

// A fork while a thread waits for a message's spin flag: the child's own threads still get it,
// although the waiting thread did not come along.
TEST(TraceFork, ChildOfAForkWhileAMessageWaitedStoresItsOwnMessages) {
    if (zm_test::kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer does not support threads in the child of a multi-threaded "
                        "process";
    zm_test::CapturedFacility facility;
    // Takes the flag, starts a thread that needs it and allows 50 ms for the thread to reach it.
    // The caller must clear the flag before joining the returned thread, or the join never ends.
    const auto wait_for_taken_flag = [&facility](const char* name) {
        facility->arenaLock.store(true);  // as if another message were being stored
        std::thread waiting(
            [&facility, name] { facility->tracePrintfDo(Message, name, 1, "%s", "waited"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return waiting;
    };
    std::thread waiting = wait_for_taken_flag("Parent::waiting");

    // The child gets a copy of the memory, with the flag taken and a waiter noted, but only the
    // forking thread runs in it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // If the child's thread never gets the flag, SIGALRM ends the child after 10 seconds. The
        // parent's waitpid then returns and the status check fails instead of the test hanging.
        alarm(10);
        std::thread in_child = wait_for_taken_flag("Child::waiting");
        facility->arenaLock.store(false);
        in_child.join();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    // The child cleared the flag in its own copy of the memory only, so the parent's waiting
    // thread still needs this.
    facility->arenaLock.store(false);
    waiting.join();
    EXPECT_NE(facility.finish_text().find("Parent::waiting: waited"), std::string::npos);
}

// Runs trace_exit_child with HOME set to `home` and returns its exit status.
int run_child(const std::string& home, std::vector<std::string> args) {
    // The program's path goes first, so the mode arrives in the child as argv[1].
    args.insert(args.begin(), ZM_TRACE_EXIT_CHILD);
    return zm_test::run_program(args, {"HOME=" + home}, std::chrono::seconds(60));
}

// The leading newline makes the footer count only as a line of its own.
const char* const kFooter = "\n--------------end of trace--------------\n";

// The expected status is the child's own: 0 from the return of main and 3 from the thread that
// calls exit. A wrong argument would give 2, so it cannot pass for either.
struct EndCase {
    const char* mode;
    int status;
};

class TraceProcessEnd : public testing::TestWithParam<EndCase> {};

TEST_P(TraceProcessEnd, FileEndsWithItsFooter) {
    zm_test::TempDir home;
    // Written before the child starts. The group must be at full because the child's messages are
    // recorded at that level.
    zm_test::write_trace_config(home.path(), "ExitChild = full\n");
    EXPECT_EQ(run_child(home.path(), {GetParam().mode}), GetParam().status);
    const std::string text =
        zm_test::read_file(zm_test::traces_dir(home.path()) + "zm_trace.trace_exit_child.txt");
    // The heading repeats the configured level, which shows that the child read its configuration
    // from the temporary home.
    EXPECT_NE(text.find("\n  ExitChild                        = Full\n"), std::string::npos);
    EXPECT_NE(text.find("ExitChild::message: "), std::string::npos);
    EXPECT_TRUE(zm_test::ends_with(text, kFooter))
        << text.substr(text.size() > 300 ? text.size() - 300 : 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, TraceProcessEnd,
                         testing::Values(EndCase{"return", 0}, EndCase{"exit", 3}),
                         [](const testing::TestParamInfo<EndCase>& row) {
                             return std::string(row.param.mode);
                         });

TEST(TracePlugin, UnloadWithRecordsPendingCompletesTheFile) {
    zm_test::TempDir home;
    // The child returns 0 only if the plug-in was loaded, had a facility other than the child's,
    // and was closed without an error; 2, 3 and 4 stand for the failures.
    ASSERT_EQ(run_child(home.path(), {"dlclose", ZM_PLUGIN_PATH}), 0);
    const std::string dir = zm_test::traces_dir(home.path());
    const std::string text = zm_test::read_file(dir + "zm_trace.libhailo_runtime_agent.txt");
    for (int i = 0; i < 100; ++i)
        EXPECT_NE(text.find("- Host::pending: record " + std::to_string(i) + "\n"),
                  std::string::npos)
            << i;
    EXPECT_TRUE(zm_test::ends_with(text, kFooter));
    // The child's own facility recorded nothing and left no file.
    EXPECT_FALSE(std::ifstream(dir + "zm_trace.trace_exit_child.txt").is_open());
}

TEST(TracePlugin, GroupObjectsHaveTheUniqueBinding) {
    FILE* pipe = popen("readelf --dyn-syms -W " ZM_PLUGIN_PATH, "r");
    ASSERT_NE(pipe, nullptr);
    std::map<std::string, std::string> binding;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        // Only lines with all eight columns count, so blank lines and symbols without a name drop
        // out.
        if (fields >> num >> value >> size >> type >> bind >> vis >> ndx >> name)
            binding[name] = bind;
    }
    pclose(pipe);
    // With the unique binding the dynamic linker uses one object for the whole process, even for
    // libraries loaded with RTLD_LOCAL, so modules share a group's level. A symbol that is absent
    // yields an empty string here and fails the comparison.
    EXPECT_EQ(binding["__zm_trace_HailoRuntimeAgent"], "UNIQUE");
    EXPECT_EQ(binding["__zm_trace_HailoRuntimeAgent_once"], "UNIQUE");
    // An ordinary global, so a plug-in loaded with RTLD_LOCAL can keep a facility of its own, as
    // the child program checks before it records.
    EXPECT_EQ(binding["manageTracingFacility"], "GLOBAL");
}

}  // namespace
