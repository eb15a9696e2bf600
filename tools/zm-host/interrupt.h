// Ctrl-C during a run: the first SIGINT asks the run to stop after the frames in progress, so
// that the summary of the frames done is printed and the process ends normally (which is when
// the plug-in completes its trace file); a second one ends the process at once, as usual. A
// trace export to a file stops the same way, and removes its unfinished output.
#pragma once

namespace zm_host {

class SigintStopsRun {
public:
    SigintStopsRun();   // installs the handler
    ~SigintStopsRun();  // restores what was there before
    SigintStopsRun(const SigintStopsRun&) = delete;
    SigintStopsRun& operator=(const SigintStopsRun&) = delete;

    // Whether a SIGINT came since the handler was installed.
    static bool requested();
};

// The exit status of a program ended by SIGINT, 128 + 2.
constexpr int exit_interrupted = 130;

}  // namespace zm_host
