// `zm-host run`: one agent, a number of frames over a number of threads, and their summary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input_tensors.h"
#include "plugin_library.h"
#include "progress_bar.h"
#include "run_summary.h"

namespace zm_host {

struct RunOptions {
    std::string model;
    std::string device = "HAILO8";
    uint64_t frames = 100;
    unsigned threads = 1;
    std::vector<std::string> input_files;
    std::vector<std::string> input_shapes;
    std::vector<std::string> input_types;
};

// Configures one agent for the model on the device type and runs the frames over the threads,
// each thread with inputs of its own. The first failure stops every thread and is rethrown. A
// SIGINT while a StopOnSignals for it is installed stops the threads after their current frames;
// the summary then counts the frames done.
RunSummary run_model(const PluginLibrary& plugin, const RunOptions& options, ProgressBar& progress);

}  // namespace zm_host
