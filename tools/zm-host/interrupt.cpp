// The handler only records the signal in a lock-free word; SA_RESETHAND makes the next signal of
// the same kind act as it would without the handler.
#include "interrupt.h"

#include <atomic>
#include <vector>

namespace zm_host {

namespace {

std::atomic<int> first_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free word");

struct Installed {
    int signal;
    struct sigaction previous;
};
std::vector<Installed> installed;

void note_signal(int signal) {
    int none = 0;
    first_signal.compare_exchange_strong(none, signal);
}

}  // namespace

StopOnSignals::StopOnSignals(std::initializer_list<int> signals) {
    first_signal.store(0);
    for (const int signal : signals) {
        Installed entry{signal, {}};
        if (sigaction(signal, nullptr, &entry.previous) != 0 ||
            entry.previous.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = note_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
        if (sigaction(signal, &action, nullptr) == 0) {
            installed.push_back(entry);
        }
    }
}

StopOnSignals::~StopOnSignals() {
    for (const Installed& entry : installed) {
        sigaction(entry.signal, &entry.previous, nullptr);
    }
    installed.clear();
}

int StopOnSignals::received() { return first_signal.load(); }

}  // namespace zm_host
