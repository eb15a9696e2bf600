#pragma once

// The one place where this library hears of fork(). Every object whose state a fork must not
// copy half changed joins with a rank; the library's single set of fork handlers runs the
// participants' prepare hooks in ascending rank, and their after-fork hooks in descending rank,
// in the forking thread.
//
// The ranks follow the order in which the library takes its locks, outer first:
//
//   agent configuration mutex  Configure holds it throughout; it closes the agent's Forward
//                              gate and drains it, calls the runtime, reports and records
//   agent launch lock          Forward holds it around the submission, waiting for room in the
//                              pipeline, and reports and records inside it
//   error collection mutex     errorAdd holds it for the append only, and takes none of the
//                              locks below meanwhile
//   file logger mutex          held by one message from open to flush, and by the logger's
//                              timer while it writes counts; takes the file claims, and the
//                              timer's own mutex to hand it a time
//   trace facility mutexes     the writer holds its facility's; a recording thread takes it to
//                              ask for a flush, or to write a batch itself when no writer runs,
//                              possibly while it holds the message spin flag; takes the claims
//   file claims                held for a lookup in the list of files chosen but not yet opened
//
// The logger timer's mutex takes nothing and is held only to hand over a time or to sleep; no
// hook takes it, and the child makes it anew (its thread did not come along).
//
// A prepare hook may wait for a lock that a thread holds while it waits for a lock of a later
// rank: those are still free, so that thread finishes. It must never wait for a lock of an
// earlier rank, nor for a thread that may wait for one: the forking thread holds those. Nor
// does a fork wait for work in flight: the launch lock, held while a Forward waits for room in
// the pipeline, is not taken; the child resets it instead, since its holder did not come along.
// The accelerator runtime registers its own handlers as it loads, before this library's, so its
// prepare handler runs after every hook here and its after-fork handlers before them.

#include <chrono>

#include "zm_futex.h"

namespace ZM {

enum class ForkRank : int {
    AgentConfiguration = 100,
    ErrorCollection = 300,
    FileLogger = 400,
    TraceFacilities = 500,
    FileClaims = 600,
};

class ForkParticipant {
public:
    // Runs in the forking thread before fork(), after the hooks of every earlier rank. Leaves
    // the participant in a state a fork can copy; waits for nothing that may wait in turn for
    // a lock an earlier rank holds.
    virtual void prepare_fork() noexcept = 0;
    // Runs just after fork(), in the parent and in the child, before the hooks of the earlier
    // ranks. In the child, only the forking thread exists.
    virtual void after_fork(bool in_child) noexcept = 0;

protected:
    ~ForkParticipant() = default;
};

// Takes `mutex` for a prepare hook. Threads that take it again as soon as they let it go keep a
// sleeping waiter out for many rounds, since each wake-up comes after the mutex is taken again;
// a forking thread that keeps trying gets it at the first gap. It tries every 16 pauses for some
// 32000 pauses, about a millisecond (the gaps last a few microseconds), then after every 20 us.
constexpr Futex::PollPace kForkLockPace{32000, 16, std::chrono::microseconds(20)};
template <typename Mutex>
void lock_for_fork(Mutex& mutex) {
    Futex::poll_until([&] { return mutex.try_lock(); }, kForkLockPace);
}

// For a thread about to take, in a loop, a lock that a prepare hook takes: waits while a fork of
// the process is being prepared or finished. A thread that takes a lock again as soon as it lets
// it go leaves the polling fork no gap (64 threads in back-to-back Configure calls held a fork
// for half a minute); waiting here before the lock, holding none of the hooks' locks, gives it
// one at the holder's next turn.
void wait_while_forking() noexcept;

// From join to leave, every fork of the process runs the participant's hooks; participants of
// one rank run in the order they joined. Both wait while a fork is in progress, so the caller
// must hold no lock that a prepare hook may wait for.
void join_fork_registry(ForkParticipant& participant, ForkRank rank);
void leave_fork_registry(ForkParticipant& participant);

// A participant made of plain functions, for process-wide objects; any may be null. Joins at
// construction and never leaves: meant to be a static object, constructed as the library
// loads, before any thread of the library can use what it guards.
class ForkHooks final : public ForkParticipant {
public:
    ForkHooks(ForkRank rank, void (*prepare)(), void (*in_parent)(), void (*in_child)());
    ForkHooks(const ForkHooks&) = delete;
    ForkHooks& operator=(const ForkHooks&) = delete;

    void prepare_fork() noexcept override;
    void after_fork(bool in_child) noexcept override;

private:
    void (*const m_prepare)();
    void (*const m_in_parent)();
    void (*const m_in_child)();
};

}  // namespace ZM
