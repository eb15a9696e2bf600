// Signals that stop work in progress instead of ending the process. Ctrl-C during a run: the
// first SIGINT asks the run to stop after the frames in progress, so that the summary of the
// frames done is printed and the process ends normally (which is when the plug-in completes its
// trace file); a second one ends the process at once, as usual. A trace export to a file stops
// the same way on SIGINT, SIGTERM or SIGHUP, and removes its unfinished output.
#pragma once

#include <signal.h>

#include <initializer_list>

namespace zm_host {

class StopOnSignals {
public:
    // Installs the handler for each of `signals` that is not ignored: a signal ignored when the
    // program started (SIGHUP under nohup, SIGINT in a background job) stays ignored.
    explicit StopOnSignals(std::initializer_list<int> signals);
    ~StopOnSignals();  // restores what was there before
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    // Whether one of the signals came since the handlers were installed.
    static bool requested() { return received() != 0; }
    // The first of them that came, 0 while none did.
    static int received();
};

// The exit status of a program ended by `signal`: 128 + its number (130 for SIGINT).
constexpr int exit_status_for(int signal) { return 128 + signal; }
constexpr int exit_interrupted = exit_status_for(SIGINT);

}  // namespace zm_host
