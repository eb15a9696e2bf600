// The SIGINT handler only sets a lock-free flag; SA_RESETHAND makes the next SIGINT the default.
#include "interrupt.h"

#include <signal.h>

#include <atomic>

namespace zm_host {

namespace {

std::atomic<bool> sigint_seen{false};
static_assert(std::atomic<bool>::is_always_lock_free,
              "the handler may only touch a lock-free flag");

struct sigaction previous_action {};

void note_sigint(int /*signal*/) { sigint_seen.store(true); }

}  // namespace

SigintStopsRun::SigintStopsRun() {
    sigint_seen.store(false);
    struct sigaction action {};
    action.sa_handler = note_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
    sigaction(SIGINT, &action, &previous_action);
}

SigintStopsRun::~SigintStopsRun() { sigaction(SIGINT, &previous_action, nullptr); }

bool SigintStopsRun::requested() { return sigint_seen.load(); }

}  // namespace zm_host
