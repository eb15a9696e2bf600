// The process's fork handlers: they run the hooks of every live participant, in the forking
// thread, with the list locked from before the fork until after it in both processes.
#include "fork_hooks.h"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace ZM {

namespace {

struct Participants {
    std::mutex mutex;
    std::vector<ForkParticipant*> list;
};

// Never destroyed: agents may be freed, and processes forked, while exit() destroys statics.
Participants& participants() {
    static Participants& instance = *new Participants();
    return instance;
}

void prepare() {
    Participants& all = participants();
    all.mutex.lock();
    for (ForkParticipant* participant : all.list) {
        participant->prepare_fork();
    }
}

void after(bool in_child) {
    Participants& all = participants();
    for (auto it = all.list.rbegin(); it != all.list.rend(); ++it) {
        (*it)->after_fork(in_child);
    }
    all.mutex.unlock();
}

void in_parent() { after(false); }
void in_child() { after(true); }

}  // namespace

void join_fork_hooks(ForkParticipant& participant) {
    static std::once_flag installed;
    // pthread_atfork fails only for want of memory; a later join tries again.
    std::call_once(installed, [] {
        if (pthread_atfork(prepare, in_parent, in_child) != 0) {
            throw std::bad_alloc();
        }
    });
    Participants& all = participants();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.list.push_back(&participant);
}

void leave_fork_hooks(ForkParticipant& participant) {
    Participants& all = participants();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.list.erase(std::remove(all.list.begin(), all.list.end(), &participant), all.list.end());
}

}  // namespace ZM
