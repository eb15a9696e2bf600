// The parts of zm-host that need no plug-in: tables, percentiles, output descriptions, the run
// summary and the trace converter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "host_error.h"
#include "input_tensors.h"
#include "latency_stats.h"
#include "model_description.h"
#include "output_description.h"
#include "run_summary.h"
#include "text_table.h"
#include "trace_export.h"
#include "trace_record_line.h"

#include "temp_dir.h"

namespace zm_host {
namespace {

using json = nlohmann::json;

TEST(TextTable, PadsColumnsAndRightAlignsNumbers) {
    TextTable table({{"Architecture"}, {"Devices", true}});
    table.add_row({"HAILO8", "2"});
    table.add_row({"HAILO15H", "12"});
    EXPECT_EQ(table.render(),
              "Architecture  Devices\n"
              "------------  -------\n"
              "HAILO8              2\n"
              "HAILO15H           12\n");
    EXPECT_THROW(table.add_row({"only one cell"}), std::logic_error);
}

TEST(InputOptions, ShapesAndTypesAreParsedStrictly) {
    EXPECT_EQ(parse_shape("1,224,224,3"), (std::vector<size_t>{1, 224, 224, 3}));
    EXPECT_EQ(parse_shape("1x8x8x3"), (std::vector<size_t>{1, 8, 8, 3}));
    EXPECT_EQ(parse_shape("0"), (std::vector<size_t>{0}));
    for (const char* bad : {"", "1,,2", "1,", "a", "1,-2", " 1", "1234567890123"}) {
        EXPECT_THROW(parse_shape(bad), UsageError) << bad;
    }
    const std::pair<const char*, ZMType> types[] = {
        {"uint8", ZM_UINT8}, {"ZM_UINT8", ZM_UINT8}, {"Float32", ZM_FLT}, {"zm_flt", ZM_FLT},
        {"uint16", ZM_UINT16}, {"float64", ZM_DBL}, {"INT64", ZM_INT64},
    };
    for (const auto& [text, type] : types) {
        EXPECT_EQ(parse_element_type(text), type) << text;
    }
    for (const char* bad : {"", "ZM_UNDEFINED", "uint128"}) {
        EXPECT_THROW(parse_element_type(bad), UsageError) << bad;
    }
}

TEST(InputOptions, OptionsOverrideTheDescriptionInputByInput) {
    const std::vector<InputSpec> described = {{"a", ZM_UINT8, {1, 2, 2, 3}}, {"b", ZM_FLT, {1, 4}}};
    const std::vector<InputSpec> specs = resolve_input_specs(&described, {"1,12"}, {"uint8", "uint16"});
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].shape, (std::vector<size_t>{1, 12}));
    EXPECT_EQ(specs[1].shape, (std::vector<size_t>{1, 4}));
    EXPECT_EQ(specs[1].type, ZM_UINT16);
    EXPECT_EQ(specs[1].name, "b");

    EXPECT_EQ(resolve_input_specs(nullptr, {"1,3"}, {"float32"})[0].name, "input0");
    EXPECT_THROW(resolve_input_specs(nullptr, {"1,3"}, {}), UsageError);
    EXPECT_THROW(resolve_input_specs(&described, {"1", "1", "1"}, {}), UsageError);

    const ZM::BasicTensorVector tensors = make_input_tensors(specs, {}, /*seed=*/7);
    ASSERT_EQ(tensors.size(), 2u);
    EXPECT_EQ(tensors[1].type(), ZM_UINT16);
    EXPECT_EQ(tensors[1].linear_size, 4u);
    EXPECT_THROW(make_input_tensors(specs, {"only-one-file"}, 7), UsageError);
    EXPECT_THROW(make_input_tensors({{"c", ZM_UNDEFINED, {1}}}, {}, 7), UsageError);
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST(ModelDescription, InputsGetTheTensorShapeTheirFormatOrderDemands) {
    zm_test::TempDir dir;
    const std::string path = dir.path() + "m.json";
    write_text(path, R"({"format": "hailort-sim-model", "version": 1, "network_group": "n",
        "inputs": [
          {"name": "nhwc", "format": {"type": "UINT8", "order": "NHWC"}, "shape": {"height": 2, "width": 3, "features": 4}},
          {"name": "fcr", "format": {"type": "UINT16", "order": "FCR"}, "shape": {"height": 4, "width": 5, "features": 8}},
          {"name": "nhw", "format": {"type": "FLOAT32", "order": "NHW"}, "shape": {"height": 2, "width": 3, "features": 1}},
          {"name": "nc", "format": {"type": "UINT8", "order": "NC"}, "shape": {"height": 1, "width": 1, "features": 7}},
          {"name": "nchw", "format": {"type": "FLOAT32", "order": "NCHW"}, "shape": {"height": 2, "width": 2, "features": 3}},
          {"name": "odd", "format": {"type": "AUTO", "order": "NHCW"}, "shape": {"height": 2, "width": 2, "features": 3}}],
        "outputs": [
          {"name": "scores", "format": {"type": "UINT8", "order": "NC"}, "shape": {"height": 1, "width": 1, "features": 9}},
          {"name": "boxes", "format": {"type": "FLOAT32", "order": "HAILO_NMS"},
           "nms_shape": {"number_of_classes": 2, "max_bboxes_per_class": 3}}]})");
    const std::optional<ModelDescription> d = read_model_description(path);
    ASSERT_TRUE(d.has_value());
    const std::vector<InputSpec> expected = {
        {"nhwc", ZM_UINT8, {1, 2, 3, 4}}, {"fcr", ZM_UINT16, {1, 20, 8}}, {"nhw", ZM_FLT, {1, 2, 3, 1}},
        {"nc", ZM_UINT8, {1, 7}},         {"nchw", ZM_FLT, {1, 3, 2, 2}}, {"odd", ZM_UNDEFINED, {}},
    };
    ASSERT_EQ(d->inputs.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(d->inputs[i].name, expected[i].name);
        EXPECT_EQ(d->inputs[i].type, expected[i].type) << expected[i].name;
        EXPECT_EQ(d->inputs[i].shape, expected[i].shape) << expected[i].name;
    }
    ASSERT_EQ(d->outputs.size(), 2u);
    EXPECT_FALSE(d->outputs[0].nms);
    EXPECT_TRUE(d->outputs[1].nms);

    write_text(path, "\x7f" "ELF binary model");
    EXPECT_FALSE(read_model_description(path).has_value());
    write_text(path, R"({"format": 3})");
    EXPECT_FALSE(read_model_description(path).has_value());
    write_text(path, R"({"format": "hailort-sim-model", "inputs": [{"name": "x"}], "outputs": []})");
    EXPECT_THROW(read_model_description(path), HostError);
    EXPECT_THROW(read_model_description(dir.path() + "missing.json"), HostError);
}

TEST(LatencyStats, NearestRankPercentiles) {
    std::vector<int64_t> hundred;
    for (int64_t i = 100; i >= 1; --i) {
        hundred.push_back(i * 1000);
    }
    const LatencySummary s = summarise_latencies(hundred);
    EXPECT_EQ(s.p50, 50000);
    EXPECT_EQ(s.p90, 90000);
    EXPECT_EQ(s.p99, 99000);
    EXPECT_EQ(s.max, 100000);

    const LatencySummary one = summarise_latencies({7});
    EXPECT_EQ(one.p50, 7);
    EXPECT_EQ(one.p99, 7);
    const LatencySummary none = summarise_latencies({});
    EXPECT_EQ(none.max, 0);
}

TEST(OutputDescription, ClassifierGetsTopClassesDequantisedBestFirst) {
    ZM::BasicTensor tensor;
    ZM::BasicTensor::quant_params_t quant;
    quant.scales = {{0.5, 10}};
    tensor.alloc(2, "fc", {1, 1, 1, 8}, ZM_UINT8, quant, nullptr);
    const unsigned char values[8] = {10, 30, 20, 30, 0, 250, 12, 11};
    std::memcpy(tensor.data, values, sizeof values);

    const OutputDescription d = describe_output(tensor, /*may_be_classifier=*/true, 5);
    EXPECT_EQ(d.id, 2);
    EXPECT_EQ(d.type, ZM_UINT8);
    ASSERT_EQ(d.top_classes.size(), 5u);
    const std::vector<size_t> expected_order = {5, 1, 3, 2, 6};  // the tie 1/3 by lower index
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(d.top_classes[i].class_index, expected_order[i]) << i;
    }
    EXPECT_DOUBLE_EQ(d.top_classes[0].score, (250 - 10) * 0.5);

    EXPECT_TRUE(describe_output(tensor, /*may_be_classifier=*/false).top_classes.empty());
    for (const std::vector<size_t>& not_scores : {std::vector<size_t>{1, 4, 4, 3}, {1, 4, 1}, {1, 1}}) {
        ZM::BasicTensor map;
        map.alloc(0, "map", not_scores, ZM_FLT, {}, nullptr);
        EXPECT_TRUE(describe_output(map, /*may_be_classifier=*/true).top_classes.empty()) << not_scores.size();
    }
}

TEST(RunSummary, TextAndJsonCarryTheSameFigures) {
    RunSummary s;
    s.model = "m.json";
    s.device = "HAILO8";
    s.frames = 2000;
    s.threads = 4;
    s.wall_seconds = 2.0;
    s.latency = {1'500'000, 2'000'000, 3'000'000, 4'000'000};
    OutputDescription out;
    out.id = 0;
    out.name = "scores";
    out.type = ZM_UINT8;
    out.shape = {1, 10};
    out.top_classes = {{3, 0.75}};
    s.outputs.push_back(out);

    const std::string text = render_run_summary(s);
    EXPECT_NE(text.find("Frames:      2000 over 4 threads\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Throughput:  1000.0 frames/s\n"), std::string::npos) << text;
    EXPECT_NE(text.find("p50 1.500 ms, p90 2.000 ms, p99 3.000 ms, max 4.000 ms"), std::string::npos) << text;
    EXPECT_NE(text.find("scores  ZM_UINT8  [1, 10]"), std::string::npos) << text;
    EXPECT_NE(text.find("Top 1 classes of scores:"), std::string::npos) << text;

    const json j = json::parse(run_summary_json(s).dump());
    EXPECT_EQ(j["frames"], 2000);
    EXPECT_DOUBLE_EQ(j["frames_per_second"].get<double>(), 1000.0);
    EXPECT_DOUBLE_EQ(j["latency_ms"]["p99"].get<double>(), 3.0);
    EXPECT_EQ(j["outputs"][0]["shape"], json({1, 10}));
    EXPECT_EQ(j["outputs"][0]["quantisation"]["scales"][0]["zero_point"], 0);
    EXPECT_EQ(j["outputs"][0]["top_classes"][0]["class"], 3);
}

// A record line exactly as the trace writer formats it.
std::string record_line(char first, long long ns, double delta_us, const char* thread, unsigned level,
                        int nest, char mark, const std::string& name, const std::string& message = "",
                        double duration_us = -1) {
    char line[2048];
    const long long seconds = ns / 1'000'000'000;
    const std::string separator = message.empty() ? "" : ": ";
    const std::string mark_text(1, mark);
    std::snprintf(line, sizeof line, "%c%6lld.%08.1f :%10.1f] %2s [%1u] %s%*s %s%s%s\n", first, seconds,
                  static_cast<double>(ns - seconds * 1'000'000'000) * 0.001, delta_us, thread, level,
                  nest == -1 ? "?" : "", nest == -1 ? 1 : nest + 1, mark_text.c_str(), name.c_str(),
                  separator.c_str(), message.c_str());
    std::string text = line;
    if (duration_us >= 0) {
        char tail[64];
        std::snprintf(tail, sizeof tail, "  <-- %.1f usec\n", duration_us);
        text.pop_back();
        text += tail;
    }
    return text;
}

std::string without_line_feed(std::string line) {
    line.pop_back();
    return line;
}

TEST(TraceRecordLine, ParsesEveryKindOfRecord) {
    struct Case {
        std::string line;
        TraceRecordLine::Kind kind;
        int64_t time;
        unsigned level;
        std::string name;
        std::optional<std::string> message;
        bool unmatched;
        bool forced;
        std::optional<double> duration;
    };
    using K = TraceRecordLine::Kind;
    const Case cases[] = {
        {record_line('[', 1704362400123456700LL, 0, "AA", 2, 0, '/', "HailoRuntimeAgent::Configure"), K::Begin,
         17043624001234567LL, 2, "HailoRuntimeAgent::Configure", std::nullopt, false, false, std::nullopt},
        {record_line('[', 1704362400123498200LL, 41.5, "AA", 3, 1, '-', "HailoRuntimeAgent::Configure::nodes",
                     "Node name: input"),
         K::Message, 17043624001234982LL, 3, "HailoRuntimeAgent::Configure::nodes", "Node name: input", false, false,
         std::nullopt},
        {record_line('[', 1704362400125001000LL, 1502.8, "AA", 2, 0, '\\', "HailoRuntimeAgent::Configure", "", 1544.3),
         K::End, 17043624001250010LL, 2, "HailoRuntimeAgent::Configure", std::nullopt, false, false, 1544.3},
        {record_line('*', 5'000'000'100LL, 3.0, "BC", 1, -1, '\\', "HailoRuntimeAgent::Forward"), K::End, 50000001LL, 1,
         "HailoRuntimeAgent::Forward", std::nullopt, true, true, std::nullopt},
        {record_line('[', 12'000'000'000LL, 0, "AB", 0, 2, '-', "HailoRuntimeAgent::error", ""), K::Message,
         120000000LL, 0, "HailoRuntimeAgent::error", std::nullopt, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto record = parse_trace_record_line(without_line_feed(c.line));
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->kind, c.kind);
        EXPECT_EQ(record->time_tenth_us, c.time);
        EXPECT_EQ(record->level, c.level);
        EXPECT_EQ(record->name, c.name);
        EXPECT_EQ(record->message, c.message);
        EXPECT_EQ(record->unmatched, c.unmatched);
        EXPECT_EQ(record->forced_flush, c.forced);
        EXPECT_EQ(record->duration_us, c.duration);
    }

    for (const char* not_a_record :
         {"", "----------------------------------------", "Started: Thu Jan  4 10:00:00 2024",
          "[<Timestamp, us>:<delta, us] <thread ID> [<level>] <type> <name>: <message> <-- <duration, usec>",
          "* in first position means timing of this trace point is distorted by forced file flush",
          "HailoRuntimeAgent::Forward = [1.0 < 2.0/3 < 4.0] usec", "[1704362400.123456.7 :"}) {
        EXPECT_FALSE(parse_trace_record_line(not_a_record).has_value()) << not_a_record;
    }
}

const std::string header =
    "----------------------------------------\n"
    "Started: Thu Jan  4 10:00:00 2024\n"
    "\n"
    "Enabled trace groups:\n"
    "  HailoRuntimeAgent                = Full\n"
    "\n"
    "Trace statistics enabled\n"
    "\n\nLine format:\n"
    "[<Timestamp, us>:<delta, us] <thread ID> [<level>] <type> <name>: <message> <-- <duration, usec>\n"
    "* in first position means timing of this trace point is distorted by forced file flush\n\n";

const std::string footer =
    "\n--------------Statistics--------------\n\n"
    "HailoRuntimeAgent::Forward = [2.0 < 3.0/2 < 4.0] usec\n"
    "HailoRuntimeAgent::Configure = [1544.3 < 1544.3/1 < 1544.3] usec\n"
    "\nFinished: Thu Jan  4 10:00:01 2024\n"
    "\n\n--------------end of trace--------------\n";

// Checks that per thread every begin is closed by an end of the same name, in nesting order.
void expect_balanced(const json& events) {
    std::map<int, std::vector<std::string>> open;
    for (const json& e : events) {
        if (e["ph"] == "B") {
            open[e["tid"].get<int>()].push_back(e["name"]);
        } else if (e["ph"] == "E") {
            auto& stack = open[e["tid"].get<int>()];
            ASSERT_FALSE(stack.empty()) << e.dump();
            EXPECT_EQ(stack.back(), e["name"]) << e.dump();
            stack.pop_back();
        }
    }
    for (const auto& [tid, stack] : open) {
        EXPECT_TRUE(stack.empty()) << "thread " << tid << " keeps " << stack.size() << " open scopes";
    }
}

TEST(TraceExport, ConvertsScopesMessagesAndStatistics) {
    const long long t0 = 1704362400'000000000LL;
    std::string trace = header;
    trace += record_line('[', t0, 0, "AA", 2, 0, '/', "HailoRuntimeAgent::Configure");
    trace += record_line('[', t0 + 41'500, 41.5, "AA", 3, 1, '-', "HailoRuntimeAgent::Configure::nodes",
                         "first line\nsecond line\n\nfourth line");
    trace += record_line('[', t0 + 50'000, 0, "AB", 1, 0, '/', "HailoRuntimeAgent::Forward");
    trace += record_line('[', t0 + 52'000, 2.0, "AB", 1, 0, '\\', "HailoRuntimeAgent::Forward", "", 2.0);
    trace += record_line('[', t0 + 60'000, 8.0, "AB", 1, -1, '\\', "HailoRuntimeAgent::Stray");
    trace += record_line('*', t0 + 1'544'300, 1502.8, "AA", 2, 0, '\\', "HailoRuntimeAgent::Configure", "", 1544.3);
    trace += record_line('[', t0 + 2'000'000, 455.7, "AA", 2, 0, '/', "HailoRuntimeAgent::Forward");
    trace += footer;

    std::istringstream in(trace);
    const json exported = json::parse(trace_to_chrome_events(in, "zm_trace.libhailo_runtime_agent").dump());
    const json& events = exported["traceEvents"];
    expect_balanced(events);

    std::map<std::string, int> tid_of;
    std::vector<json> records;
    for (const json& e : events) {
        if (e["ph"] == "M" && e["name"] == "thread_name") {
            tid_of[e["args"]["name"]] = e["tid"];
        } else if (e["ph"] != "M") {
            records.push_back(e);
        }
    }
    ASSERT_EQ(tid_of.size(), 2u);
    ASSERT_EQ(records.size(), 8u);  // seven records and the closing end of the unterminated scope

    EXPECT_EQ(records[0]["ph"], "B");
    EXPECT_EQ(records[0]["ts"], 0.0);
    EXPECT_EQ(records[0]["cat"], "HailoRuntimeAgent");
    EXPECT_EQ(records[0]["tid"], tid_of["AA"]);
    EXPECT_EQ(records[1]["ph"], "i");
    EXPECT_EQ(records[1]["s"], "t");
    EXPECT_EQ(records[1]["ts"], 41.5);
    EXPECT_EQ(records[1]["args"]["message"], "first line\nsecond line\n\nfourth line");
    EXPECT_EQ(records[3]["ph"], "E");
    EXPECT_EQ(records[3]["tid"], tid_of["AB"]);
    EXPECT_EQ(records[4]["ph"], "i");
    EXPECT_EQ(records[4]["args"]["unmatched_end"], true);
    EXPECT_EQ(records[5]["ph"], "E");
    EXPECT_EQ(records[5]["ts"], 1544.3);
    EXPECT_EQ(records[5]["args"]["forced_flush"], true);
    EXPECT_EQ(records[5]["args"]["duration_us"], 1544.3);
    EXPECT_EQ(records[7]["ph"], "E");
    EXPECT_EQ(records[7]["args"]["unterminated"], true);

    const json& metadata = exported["metadata"];
    EXPECT_EQ(metadata["started"], "Thu Jan  4 10:00:00 2024");
    EXPECT_EQ(metadata["finished"], "Thu Jan  4 10:00:01 2024");
    EXPECT_EQ(metadata["trace_groups"]["HailoRuntimeAgent"], "Full");
    EXPECT_EQ(metadata["statistics_enabled"], true);
    EXPECT_EQ(metadata["time_origin_us"], "1704362400000000.0");
    EXPECT_EQ(metadata["statistics"]["HailoRuntimeAgent::Forward"],
              json({{"min_us", 2.0}, {"avg_us", 3.0}, {"count", 2}, {"max_us", 4.0}}));
}

TEST(TraceExport, HeaderOnlyTraceGivesNoEventsAndOtherTextIsRejected) {
    std::istringstream empty_trace(header + footer);
    const json exported = trace_to_chrome_events(empty_trace, "p");
    EXPECT_EQ(exported["traceEvents"].size(), 1u);  // the process name alone

    std::istringstream not_a_trace("hello\nworld\n");
    EXPECT_THROW(trace_to_chrome_events(not_a_trace, "p"), std::runtime_error);
}

}  // namespace
}  // namespace zm_host
