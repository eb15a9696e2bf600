// Renders the run summary: figures, output tensors and top classes, as text or one JSON object.
#include "run_summary.h"

#include <cstdio>

#include "text_table.h"

namespace zm_host {

namespace {

// Latencies arrive as whole nanoseconds; the cast makes this a floating-point division, so
// 1,500,000 gives 1.5 and the part below a millisecond is kept.
double milliseconds(int64_t ns) { return static_cast<double>(ns) / 1e6; }

// The number of decimals fills the `*` of the format, so fixed(2.5, 3) gives "2.500". A text
// longer than 63 characters is cut by snprintf rather than written past the buffer.
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Joins one entry per scale and adds the axis once at the end: pairs (0.5, 0) and (0.25, 3) on
// axis 3 give "scale 0.5, zero point 0; scale 0.25, zero point 3 (axis 3)".
std::string quantisation_text(const ZM::BasicTensor::quant_params_t& quant) {
    std::string text;
    for (const auto& pair : quant.scales) {
        // `text` is still empty only for the first pair, so the separator comes before the second
        // pair and later ones.
        text += (text.empty() ? "" : "; ") + std::string("scale ") + number_text(pair.scale) +
                ", zero point " + std::to_string(pair.zero_point);
    }
    // An axis of -1 means that there is none to show; axis 0 is a real one and is printed.
    if (quant.axis != -1) {
        text += " (axis " + std::to_string(quant.axis) + ")";
    }
    return text;
}

std::string outputs_table(const std::vector<OutputDescription>& outputs) {
    TextTable table({{"Index", true}, {"Name"}, {"Type"}, {"Shape"}, {"Quantisation"}});
    for (const OutputDescription& output : outputs) {
        // The cells follow the order of the headings, and add_row() requires exactly as many cells
        // as there are columns, so a new column needs a change in both places.
        table.add_row({std::to_string(output.id), output.name, ZMType2str(output.type),
                       shape_text(output.shape), quantisation_text(output.quant_params)});
    }
    return table.render();
}

// Nothing is sorted here: the rank is the position in top_classes plus one, so the table is only
// as well ordered as that vector.
std::string top_classes_table(const OutputDescription& output) {
    TextTable table({{"Rank", true}, {"Class", true}, {"Score", true}});
    for (size_t i = 0; i < output.top_classes.size(); ++i) {
        table.add_row({std::to_string(i + 1), std::to_string(output.top_classes[i].class_index),
                       fixed(output.top_classes[i].score, 4)});
    }
    return table.render();
}

}  // namespace

// %g drops trailing zeros and turns to an exponent from a million up: 123456 stays "123456", while
// 1234567 becomes "1.23457e+06".
std::string number_text(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// A shape without dimensions gives "[]".
std::string shape_text(const std::vector<size_t>& shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    }
    return text + "]";
}

std::string render_run_summary(const RunSummary& s) {
    std::string text;
    text += "Model:       " + s.model + "\n";
    text += "Device:      " + s.device + "\n";
    // The requested count is shown only for an interrupted run: 40 frames of 100 on one thread
    // read "40 of 100 (interrupted) over 1 thread".
    text += "Frames:      " + std::to_string(s.frames) +
            (s.interrupted ? " of " + std::to_string(s.frames_requested) + " (interrupted)" : "") +
            " over " + std::to_string(s.threads) + (s.threads == 1 ? " thread\n" : " threads\n");
    text += "Wall time:   " + fixed(s.wall_seconds, 3) + " s\n";
    // frames_per_second() returns 0 when no wall time was measured, so this line needs no guard
    // against a division by zero.
    text += "Throughput:  " + fixed(s.frames_per_second(), 1) + " frames/s\n";
    text += "Latency:     p50 " + fixed(milliseconds(s.latency.p50), 3) + " ms, p90 " +
            fixed(milliseconds(s.latency.p90), 3) + " ms, p99 " +
            fixed(milliseconds(s.latency.p99), 3) + " ms, max " +
            fixed(milliseconds(s.latency.max), 3) + " ms\n";
    text += "\nOutput tensors:\n" + outputs_table(s.outputs);
    for (const OutputDescription& output : s.outputs) {
        // Outputs without class scores get no second table. The heading counts the classes held,
        // so it agrees with the rows below it.
        if (!output.top_classes.empty()) {
            text += "\nTop " + std::to_string(output.top_classes.size()) + " classes of " +
                    output.name + ":\n" + top_classes_table(output);
        }
    }
    return text;
}

// Unlike the text form, figures are passed on without rounding to fixed decimals, and
// frames_requested is present whether or not the run was interrupted.
nlohmann::json run_summary_json(const RunSummary& s) {
    // A default-constructed json value is null; starting from array() makes a run without outputs
    // give [] instead.
    nlohmann::json outputs = nlohmann::json::array();
    for (const OutputDescription& output : s.outputs) {
        nlohmann::json scales = nlohmann::json::array();
        for (const auto& pair : output.quant_params.scales) {
            scales.push_back({{"scale", pair.scale}, {"zero_point", pair.zero_point}});
        }
        nlohmann::json entry = {
            {"index", output.id},
            {"name", output.name},
            {"type", ZMType2str(output.type)},
            {"shape", output.shape},
            {"quantisation", {{"axis", output.quant_params.axis}, {"scales", scales}}}};
        // The key top_classes is left out, not set to an empty array, for an output without class
        // scores.
        if (!output.top_classes.empty()) {
            nlohmann::json top = nlohmann::json::array();
            for (const ClassScore& score : output.top_classes) {
                top.push_back({{"class", score.class_index}, {"score", score.score}});
            }
            entry["top_classes"] = std::move(top);
        }
        outputs.push_back(std::move(entry));
    }
    return {{"model", s.model},
            {"device", s.device},
            {"frames", s.frames},
            {"frames_requested", s.frames_requested},
            {"interrupted", s.interrupted},
            {"threads", s.threads},
            {"wall_time_s", s.wall_seconds},
            {"frames_per_second", s.frames_per_second()},
            {"latency_ms",
             {{"p50", milliseconds(s.latency.p50)},
              {"p90", milliseconds(s.latency.p90)},
              {"p99", milliseconds(s.latency.p99)},
              {"max", milliseconds(s.latency.max)}}},
            {"outputs", std::move(outputs)}};
}

}  // namespace zm_host
