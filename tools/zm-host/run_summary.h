// The result of `zm-host run` and its text and JSON forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "latency_stats.h"
#include "output_description.h"

namespace zm_host {

// The result of `zm-host run`.
struct RunSummary {
    std::string model;
    std::string device;
    uint64_t frames = 0;  // done
    uint64_t frames_requested = 0;
    bool interrupted = false;  // by Ctrl-C, before all frames requested were done
    unsigned threads = 0;
    double wall_seconds = 0;
    LatencySummary latency;
    std::vector<OutputDescription> outputs;  // of one frame

    double frames_per_second() const {
        return wall_seconds > 0 ? static_cast<double>(frames) / wall_seconds : 0;
    }
};

std::string render_run_summary(const RunSummary& summary);
nlohmann::json run_summary_json(const RunSummary& summary);

// A number in at most six significant digits: "0.00392157", "1", "1e+06".
std::string number_text(double value);
// Dimensions as "[1, 224, 224, 3]".
std::string shape_text(const std::vector<size_t>& shape);

}  // namespace zm_host
