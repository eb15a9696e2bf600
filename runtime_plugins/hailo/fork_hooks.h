#pragma once

// Objects that must hear of every fork of the process: the agents, whose virtual devices on the
// multi-process service survive a fork only when their fork hooks are called around it.

namespace ZM {

class ForkParticipant {
public:
    // Runs in the forking thread just before fork(); the process holds no other participant's
    // hooks meanwhile. After it, the participant must be in a state a fork can copy.
    virtual void prepare_fork() noexcept = 0;
    // Runs just after fork(), in the parent and in the child, each participant once.
    virtual void after_fork(bool in_child) noexcept = 0;

protected:
    ~ForkParticipant() = default;
};

// From join to leave, every fork of the process runs the participant's hooks. The first join
// installs the process's fork handlers (once; the runtime linker drops them when the plug-in
// is unloaded).
void join_fork_hooks(ForkParticipant& participant);
void leave_fork_hooks(ForkParticipant& participant);

}  // namespace ZM
