// The library's fork handlers: they run the hooks of every participant, in the forking thread,
// with the list locked from before the fork until after it in both processes.
#include "zm_fork_registry.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

namespace ZM {

namespace {

struct Entry {
    ForkRank rank;
    ForkParticipant* participant;
};

struct Registry {
    std::mutex mutex;
    std::vector<Entry> entries;  // in ascending rank; one rank in the order of joining
};

// Never destroyed: processes may fork, and agents be freed, while exit() destroys statics. Made
// in static storage, so that a fork handler that makes it first cannot fail for want of memory.
Registry& registry() {
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry& instance = *new (storage) Registry();
    return instance;
}

// The forks being prepared or finished, each announced before its hooks run. A fork of another
// thread that waits for the registry counts too, so that the announcement lasts until the last
// fork is done.
std::atomic<uint32_t> g_forks_in_progress{0};

void prepare() {
    g_forks_in_progress.fetch_add(1);
    Registry& all = registry();
    all.mutex.lock();
    for (const Entry& entry : all.entries)
        entry.participant->prepare_fork();
}

void after(bool in_child) {
    Registry& all = registry();
    for (auto it = all.entries.rbegin(); it != all.entries.rend(); ++it)
        it->participant->after_fork(in_child);
    all.mutex.unlock();
    if (in_child) {
        // The other forking threads, and every waiter, stayed with the parent.
        g_forks_in_progress.store(0);
        return;
    }
    g_forks_in_progress.fetch_sub(1);
    Futex::wake_all(g_forks_in_progress);
}

void in_parent() { after(false); }
void in_child() { after(true); }

// Installed as the library loads, while only the loading thread runs, and once: the runtime
// linker drops the handlers when the library is unloaded. (A thread that installs fork handlers
// while another thread forks waits for that fork to end.)
bool install_handlers() {
    static const bool installed = [] {
        const int error = pthread_atfork(prepare, in_parent, in_child);
        if (error != 0)
            std::fprintf(stderr, "zelmora: cannot register the fork handlers (error %d)\n", error);
        return error == 0;
    }();
    return installed;
}

[[maybe_unused]] const bool g_handlers_installed = install_handlers();

}  // namespace

void wait_while_forking() noexcept {
    Futex::wait_for_value(g_forks_in_progress, [](uint32_t forks) { return forks == 0; });
}

void join_fork_registry(ForkParticipant& participant, ForkRank rank) {
    install_handlers();
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    auto at = all.entries.begin();
    while (at != all.entries.end() && at->rank <= rank)
        ++at;
    all.entries.insert(at, Entry{rank, &participant});
}

void leave_fork_registry(ForkParticipant& participant) {
    Registry& all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    for (auto it = all.entries.begin(); it != all.entries.end(); ++it) {
        if (it->participant == &participant) {
            all.entries.erase(it);
            return;
        }
    }
}

ForkHooks::ForkHooks(ForkRank rank, void (*prepare)(), void (*in_parent)(), void (*in_child)())
    : m_prepare(prepare), m_in_parent(in_parent), m_in_child(in_child) {
    join_fork_registry(*this, rank);
}

void ForkHooks::prepare_fork() noexcept {
    if (m_prepare != nullptr)
        m_prepare();
}

void ForkHooks::after_fork(bool in_child) noexcept {
    void (*const hook)() = in_child ? m_in_child : m_in_parent;
    if (hook != nullptr)
        hook();
}

}  // namespace ZM
