// The summary of a run, as text and as JSON.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "run_summary.h"

namespace zm_host {
namespace {

using json = nlohmann::json;

TEST(RunSummary, TextAndJsonCarryTheSameFigures) {
    RunSummary s;
    s.model = "m.json";
    s.device = "HAILO8";
    // 2000 frames in 2.0 seconds give the 1000.0 frames/s that both the text and the JSON must
    // show.
    s.frames = 2000;
    s.threads = 4;
    s.wall_seconds = 2.0;
    // Latencies go in as nanoseconds, in the order p50, p90, p99, max: 1'500'000 must be shown as
    // 1.500 ms.
    s.latency = {1'500'000, 2'000'000, 3'000'000, 4'000'000};
    OutputDescription out;
    out.id = 0;
    out.name = "scores";
    out.type = ZM_UINT8;
    out.shape = {1, 10};
    // A single entry, class 3 with 0.75, so the heading must count 1.
    out.top_classes = {{3, 0.75}};
    s.outputs.push_back(out);

    const std::string text = render_run_summary(s);
    EXPECT_NE(text.find("Frames:      2000 over 4 threads\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Throughput:  1000.0 frames/s\n"), std::string::npos) << text;
    EXPECT_NE(text.find("p50 1.500 ms, p90 2.000 ms, p99 3.000 ms, max 4.000 ms"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("scores  ZM_UINT8  [1, 10]"), std::string::npos) << text;
    EXPECT_NE(text.find("Top 1 classes of scores:"), std::string::npos) << text;

    // Dumping and parsing again checks the values as a reader of the written JSON would get them.
    const json j = json::parse(run_summary_json(s).dump());
    EXPECT_EQ(j["frames"], 2000);
    EXPECT_DOUBLE_EQ(j["frames_per_second"].get<double>(), 1000.0);
    EXPECT_DOUBLE_EQ(j["latency_ms"]["p99"].get<double>(), 3.0);
    EXPECT_EQ(j["outputs"][0]["shape"], json({1, 10}));
    // No quantisation is set above, yet the output must still list a scale with zero point 0.
    EXPECT_EQ(j["outputs"][0]["quantisation"]["scales"][0]["zero_point"], 0);
    EXPECT_EQ(j["outputs"][0]["top_classes"][0]["class"], 3);
}

}  // namespace
}  // namespace zm_host
