// The parts of zm-host that need no plug-in: tables, percentiles, the progress line, output
// descriptions, the run summary and the trace converter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "host_error.h"
#include "input_tensors.h"
#include "latency_stats.h"
#include "model_description.h"
#include "nearest_word.h"
#include "output_description.h"
#include "progress_bar.h"
#include "run_summary.h"
#include "text_table.h"
#include "trace_export.h"
#include "trace_record_line.h"

#include "temp_dir.h"

namespace zm_host {
namespace {

using json = nlohmann::json;

// Renders two-row tables and compares the whole text, so padding, the rule under the headings and
// the two-space gap are pinned together. A column is as wide as its widest cell or its heading:
// "Architecture" (12) outgrows "HAILO15H" (8) in the first case, while the product names outgrow
// "Product" in the second.
TEST(TextTable, PadsColumnsAndRightAlignsNumbers) {
    struct Case {
        std::string heading;
        std::vector<std::string> first_column;
        std::string rendered;
    };
    // The expected rules show the counted widths: 18 dashes for the name with "–" and "Ü", though
    // it holds three more bytes than that, and 14 for the escaped red text, made of 3 + 4 + 4 + 3
    // characters once the escape byte has become \x1B.
    const Case cases[] = {
        {"Architecture",
         {"HAILO8", "HAILO15H"},
         "Architecture  Devices\n"
         "------------  -------\n"
         "HAILO8              2\n"
         "HAILO15H           12\n"},
        // Widths count characters: "Ü" and "–" are two and three bytes but one column each.
        {"Product",
         {"HAILO-8 M.2 – ÜBER", "HAILO-8L"},
         "Product             Devices\n"
         "------------------  -------\n"
         "HAILO-8 M.2 – ÜBER        2\n"
         "HAILO-8L                 12\n"},
        // Control characters are shown escaped, and the widths count the escapes.
        {"Product",
         {"Bad\x1b[31mRED", "tab\there"},
         "Product         Devices\n"
         "--------------  -------\n"
         "Bad\\x1B[31mRED        2\n"
         "tab\\x09here          12\n"},
    };
    for (const Case& c : cases) {
        // The second column is the one flagged for right alignment, so "2" ends under "12" and
        // both end under the last letter of "Devices".
        TextTable table({{c.heading}, {"Devices", true}});
        table.add_row({c.first_column[0], "2"});
        table.add_row({c.first_column[1], "12"});
        EXPECT_EQ(table.render(), c.rendered);
        // A row must have as many cells as the table has columns; a short row is a programming
        // error and throws instead of being padded.
        EXPECT_THROW(table.add_row({"only one cell"}), std::logic_error);
    }
}

TEST(PrintableText, EscapesControlCharactersOnly) {
    // The text with a zero byte is given its length, 7, because a plain literal would end at that
    // byte. The literal for U+009B is split so that the digits of "31m" are not taken into the hex
    // escape. U+00A0 shares its lead byte C2 but is printable and stays, and a lone C2, which is
    // no complete character, passes unchanged too.
    const std::pair<std::string, std::string> cases[] = {
        {"HAILO-8 M.2 – ÜBER", "HAILO-8 M.2 – ÜBER"},
        {"a\x1b[2Jb", "a\\x1B[2Jb"},
        {std::string("nul\0cr\r", 7), "nul\\x00cr\\x0D"},
        {"del\x7f", "del\\x7F"},
        {"csi\xc2\x9b"
         "31m",
         "csi\\u009B31m"},  // U+009B, the one-character CSI
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
        {"\xc2", "\xc2"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(printable_text(text), shown);
    }
}

// A suggestion comes either from a small edit distance or from the typed text being part of a
// subcommand. Both routes have a lower bound: "rn" is one edit from "run" and "x" occurs inside
// "trace-export", yet neither gets a suggestion, and the empty text, which is part of any word,
// gets none either.
TEST(NearestWord, SuggestsOnlyAWordThatIsReallyClose) {
    const std::vector<std::string> subcommands = {"devices", "status", "run", "trace-export"};
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"stauts", "status"},
        {"rnu", "run"},
        {"device", "devices"},
        {"traceexport", "trace-export"},
        {"trace_export", "trace-export"},
        {"runn", "run"},
        // Part of a subcommand's name.
        {"trace", "trace-export"},
        {"export", "trace-export"},
        {"stat", "status"},
        // Nothing close enough.
        {"rn", std::nullopt},
        {"version", std::nullopt},
        {"help", std::nullopt},
        {"frobnicate", std::nullopt},
        {"x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [typed, nearest] : cases) {
        EXPECT_EQ(nearest_word(typed, subcommands), nearest) << typed;
    }
    // Two substitutions and one insertion turn "kitten" into "sitting".
    EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
    EXPECT_EQ(edit_distance("stauts", "status"), 1u);  // a swap of neighbours is one edit
    // From an empty word the distance is the length of the other word, one insertion per letter.
    EXPECT_EQ(edit_distance("", "abc"), 3u);
}

// Checks which parts of the line survive at a given width. A line must be strictly shorter than
// the width, so one column stays free; the widths chosen sit at the points where a part is
// dropped.
TEST(ProgressLine, FitsTheTerminalAndShowsRateAndTimeLeft) {
    struct Case {
        uint64_t done;
        // Work already done when the clock started. It counts towards the total and the percentage
        // but not towards the rate.
        uint64_t done_at_start;
        double elapsed;
        ProgressUnit unit;
        size_t columns;
        std::string line;
    };
    const Case cases[] = {
        {500, 0, 0.5, frames_unit, 120,
         "[##########..............................] 500/2000 frames  25%  1000 frames/s  0:02 "
         "left"},
        {500, 0, 0.0, frames_unit, 80,
         "[##########..............................] 500/2000 frames  25%"},
        // Narrower: the bar shrinks, then goes; then the rate and the time left go.
        {1000, 0, 1.0, frames_unit, 66,
         "[#######........] 1000/2000 frames  50%  1000 frames/s  0:01 left"},
        {1000, 0, 1.0, frames_unit, 50, "1000/2000 frames  50%  1000 frames/s  0:01 left"},
        // Then the line is written tight to keep the rate and the time left, and only then they go.
        {1000, 0, 1.0, frames_unit, 40, "1000/2000 50% 1000 frames/s 0:01 left"},
        {1000, 0, 1.0, frames_unit, 38, "1000/2000 50% 1000 frames/s 0:01 left"},
        // Then the time left goes, then the rate, then the unit and the percentage; a part goes
        // whole, so no number is ever cut.
        {1000, 0, 1.0, frames_unit, 37, "1000/2000 frames  50%  1000 frames/s"},
        {1000, 0, 1.0, frames_unit, 30, "1000/2000 50% 1000 frames/s"},
        {1000, 0, 1.0, frames_unit, 27, "1000/2000 frames  50%"},
        {1000, 0, 1.0, frames_unit, 20, "1000/2000 50%"},
        {1000, 0, 1.0, frames_unit, 10, "1000/2000"},
        {1000, 0, 1.0, frames_unit, 9, "50%"},
        {1000, 0, 1.0, frames_unit, 3, ""},
        // The rate counts only what was done since the clock started.
        {1500, 1000, 0.5, frames_unit, 55, "1500/2000 frames  75%  1000 frames/s  0:01 left"},
        {2500, 0, 1.0, frames_unit, 30, "2000/2000 100% 2000 frames/s"},
        {1'000'000, 0, 0.5, megabytes_unit, 60,
         "[##########..........] 1.0/2.0 MB  50%  2.0 MB/s  0:01 left"},
        {1'000'000, 0, 0.5, megabytes_unit, 37, "1.0/2.0 MB  50%  2.0 MB/s  0:01 left"},
        {1'000'000, 0, 0.5, megabytes_unit, 31, "1.0/2.0 50% 2.0 MB/s 0:01 left"},
    };
    // The boundaries follow from the lengths. The tight line with rate and time left is 37 long,
    // so it fits at 38 but not at 37, where the wide form without the time left takes 36. The
    // tight line with the rate is 27 long and is therefore already gone at 27. At 3 columns even
    // "50%" has no free column, and the line is empty.
    for (const Case& c : cases) {
        // The total is chosen to suit the unit: 2000 frames, or 2,000,000 bytes shown as 2.0 MB.
        // One case reports 2500 done out of 2000: the figure is capped, giving 100% and a rate of
        // 2000 frames/s rather than 2500.
        const std::string line = progress_line(c.done, c.unit.per_unit == 1 ? 2000 : 2'000'000,
                                               c.done_at_start, c.elapsed, c.unit, c.columns);
        EXPECT_EQ(line, c.line) << c.columns;
        // Stated separately from the exact text so that a new case with a line as wide as the
        // terminal fails here even if its expected text agrees. Bytes equal columns because these
        // lines are plain ASCII.
        EXPECT_LT(line.size(), c.columns);
    }
    // A width of zero must give an empty line, not wrap round to a huge size when the free column
    // is taken off.
    EXPECT_EQ(progress_line(0, 7200 * 1000, 0, 1.0, frames_unit, 0), "");
}

// Numbers may be separated by commas or by "x", and a dimension of zero is accepted. Empty parts,
// a trailing separator, signs, blanks, letters and a 13-digit dimension are rejected as usage
// errors instead of being read as far as they make sense.
TEST(InputOptions, ShapesAndTypesAreParsedStrictly) {
    EXPECT_EQ(parse_shape("1,224,224,3"), (std::vector<size_t>{1, 224, 224, 3}));
    EXPECT_EQ(parse_shape("1x8x8x3"), (std::vector<size_t>{1, 8, 8, 3}));
    EXPECT_EQ(parse_shape("0"), (std::vector<size_t>{0}));
    for (const char* bad : {"", "1,,2", "1,", "a", "1,-2", " 1", "1234567890123"}) {
        EXPECT_THROW(parse_shape(bad), UsageError) << bad;
    }
    // Type names are matched without regard to case. Both the plain names and those with the ZM_
    // prefix work, and float32 and float64 stand for ZM_FLT and ZM_DBL.
    const std::pair<const char*, ZMType> types[] = {
        {"uint8", ZM_UINT8},   {"ZM_UINT8", ZM_UINT8}, {"Float32", ZM_FLT}, {"zm_flt", ZM_FLT},
        {"uint16", ZM_UINT16}, {"float64", ZM_DBL},    {"INT64", ZM_INT64},
    };
    for (const auto& [text, type] : types) {
        EXPECT_EQ(parse_element_type(text), type) << text;
    }
    // ZM_UNDEFINED is a real enumerator, but it cannot describe an input, so naming it is refused
    // like an unknown type.
    for (const char* bad : {"", "ZM_UNDEFINED", "uint128"}) {
        EXPECT_THROW(parse_element_type(bad), UsageError) << bad;
    }
}

// Options are matched to inputs by position, and shapes and types are matched independently of
// each other, so one list may be shorter than the other.
TEST(InputOptions, OptionsOverrideTheDescriptionInputByInput) {
    const std::vector<InputSpec> described = {{"a", ZM_UINT8, {1, 2, 2, 3}}, {"b", ZM_FLT, {1, 4}}};
    // One shape and two types for two inputs: "a" gets a new shape with the same 12 elements,
    // while "b" keeps its described shape {1, 4} and changes from ZM_FLT to ZM_UINT16.
    const std::vector<InputSpec> specs =
        resolve_input_specs(&described, {"1,12"}, {"uint8", "uint16"});
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].shape, (std::vector<size_t>{1, 12}));
    EXPECT_EQ(specs[1].shape, (std::vector<size_t>{1, 4}));
    EXPECT_EQ(specs[1].type, ZM_UINT16);
    EXPECT_EQ(specs[1].name, "b");

    // Without a description the options are the sole source, so the name is made up from the
    // position, and a shape without a type is an error because nothing can supply the type. With a
    // description, more shapes than inputs is an error as well.
    EXPECT_EQ(resolve_input_specs(nullptr, {"1,3"}, {"float32"})[0].name, "input0");
    EXPECT_THROW(resolve_input_specs(nullptr, {"1,3"}, {}), UsageError);
    EXPECT_THROW(resolve_input_specs(&described, {"1", "1", "1"}, {}), UsageError);

    // No input files are given here, only a seed; the tensors come back in the order of the specs.
    const ZM::BasicTensorVector tensors = make_input_tensors(specs, {}, /*seed=*/7);
    ASSERT_EQ(tensors.size(), 2u);
    EXPECT_EQ(tensors[1].type(), ZM_UINT16);
    // The size counts elements, not bytes: {1, 4} gives 4, although the uint16 values take 8
    // bytes.
    EXPECT_EQ(tensors[1].linear_size, 4u);
    // One file for two inputs is refused, not reused or padded. An undefined type is refused too,
    // which matters because a description can yield one for an input whose format it cannot map.
    EXPECT_THROW(make_input_tensors(specs, {"only-one-file"}, 7), UsageError);
    EXPECT_THROW(make_input_tensors({{"c", ZM_UNDEFINED, {1}}}, {}, 7), UsageError);
}

// The stream is a temporary that is closed at the end of the statement, so the text is in the file
// before the caller reads it. An existing file is replaced, which lets the tests reuse one path.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The same height, width and features give different tensor shapes depending on the format order,
// each with a leading batch dimension of 1.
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
    // NHWC keeps height, width, features, and NCHW puts the features first. FCR folds height and
    // width into one dimension, 4 x 5 = 20, and NC keeps the features alone. NHCW with type AUTO
    // is no error: the input stays in the list with an undefined type and an empty shape, for
    // options to fill in.
    const std::vector<InputSpec> expected = {
        {"nhwc", ZM_UINT8, {1, 2, 3, 4}}, {"fcr", ZM_UINT16, {1, 20, 8}},
        {"nhw", ZM_FLT, {1, 2, 3, 1}},    {"nc", ZM_UINT8, {1, 7}},
        {"nchw", ZM_FLT, {1, 3, 2, 2}},   {"odd", ZM_UNDEFINED, {}},
    };
    // Fatal, because the loop indexes the parsed inputs by the expected count.
    ASSERT_EQ(d->inputs.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(d->inputs[i].name, expected[i].name);
        EXPECT_EQ(d->inputs[i].type, expected[i].type) << expected[i].name;
        EXPECT_EQ(d->inputs[i].shape, expected[i].shape) << expected[i].name;
    }
    ASSERT_EQ(d->outputs.size(), 2u);
    // An output with the HAILO_NMS order carries an "nms_shape" in place of "shape" and is
    // flagged; it must parse without the usual shape.
    EXPECT_FALSE(d->outputs[0].nms);
    EXPECT_TRUE(d->outputs[1].nms);

    // A file that is not JSON counts as a model without a description and gives an empty result,
    // while a file that cannot be opened is an error. Callers must tell the two apart. The literal
    // is split because the "E" of "ELF" would otherwise be read as part of the hex escape.
    write_text(path,
               "\x7f"
               "ELF binary model");
    EXPECT_FALSE(read_model_description(path).has_value());
    EXPECT_THROW(read_model_description(dir.path() + "missing.json"), HostError);
}

// A JSON file given as the model is meant as a description, so what is wrong in it is named.
TEST(ModelDescription, ABrokenDescriptionSaysWhatIsBroken) {
    // A well-formed format and shape to splice into a case, so that the member under test is the
    // sole thing wrong with it.
    const std::string stream =
        R"("format": {"type": "UINT8", "order": "NC"}, "shape": {"height": 1, "width": 1, "features": 4})";
    // Each reason names the place by its path, with the index of the faulty element: the negative
    // width in the second input is reported as inputs[1].shape.width. For the malformed text, the
    // stray brace is the 13th character of its second line.
    const std::pair<std::string, std::string> cases[] = {
        {"{\"format\": \"hailort-sim-model\",\n \"inputs\": [}",
         "not valid JSON: parse error at line 2, column 13"},
        {R"({"format": 3})", "\"format\" is not a text"},
        {R"({"inputs": []})", "has no \"format\""},
        {R"({"format": "hailort-sim-inventory"})",
         "\"format\" is \"hailort-sim-inventory\", not \"hailort-sim-model\""},
        {R"({"format": "hailort-sim-model", "outputs": []})", "has no \"inputs\""},
        {R"({"format": "hailort-sim-model", "inputs": {}, "outputs": []})",
         "\"inputs\" is not a list"},
        {R"({"format": "hailort-sim-model", "inputs": [{"name": "x"}], "outputs": []})",
         "inputs[0] has no \"format\""},
        {R"({"format": "hailort-sim-model", "inputs": [{"name": "a", )" + stream +
             R"(}, {"name": "b", "format": {"type": "UINT8", "order": "NC"}, "shape": {"height": 1, "width": -1, "features": 4}}], "outputs": []})",
         "inputs[1].shape.width is not a whole number of 0 or more"},
        {R"({"format": "hailort-sim-model", "inputs": [{"name": 7, )" + stream +
             R"(}], "outputs": []})",
         "inputs[0].name is not a text"},
        {R"({"format": "hailort-sim-model", "inputs": [], "outputs": [{"name": "o", "format": {"type": "UINT8"}}]})",
         "outputs[0].format has no \"order\""},
    };
    zm_test::TempDir dir;
    const std::string path = dir.path() + "broken.hmodel.json";
    // The message is compared as a prefix: rfind with start 0 can match at the beginning alone.
    // Reaching the line after the call means the text was accepted, which is a failure.
    for (const auto& [text, reason] : cases) {
        write_text(path, text);
        try {
            read_model_description(path);
            ADD_FAILURE() << "accepted " << text;
        } catch (const HostError& error) {
            // The parser's own reason follows the place it names.
            EXPECT_EQ(
                std::string(error.what()).rfind("model description " + path + ": " + reason, 0), 0u)
                << error.what();
        }
    }
}

// Only a regular file is read, and only so much of it, so that a FIFO cannot block zm-host and
// a device or a huge file cannot fill its memory.
TEST(ModelDescription, OnlyARegularFileOfASaneSizeIsRead) {
    zm_test::TempDir dir;
    const std::string fifo = dir.path() + "model.fifo";
    // Opening a FIFO for reading normally waits for a writer, and this one has none, so a reader
    // that opened it without care would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = dir.path() + "huge.hmodel.json";
    // The two braces push the file two bytes over the limit. The content is valid JSON, so nothing
    // but the size can be the reason for rejecting it.
    write_text(huge, "{" + std::string(largest_description_bytes, ' ') + "}");
    const std::pair<std::string, std::string> cases[] = {
        {fifo, "model file " + fifo + " is not a regular file"},
        {"/dev/zero", "model file /dev/zero is not a regular file"},
        {dir.path(), "model file " + dir.path() + " is not a regular file"},
        {dir.path() + "missing.json",
         "cannot open model file " + dir.path() + "missing.json: No such file or directory"},
        {huge,
         "model description " + huge + ": larger than 4 MiB, too large for a model description"},
    };
    for (const auto& [path, message] : cases) {
        try {
            read_model_description(path);
            ADD_FAILURE() << "read " << path;
        } catch (const HostError& error) {
            // The whole message must match here, including the system's own reason for the missing
            // file.
            EXPECT_EQ(error.what(), message);
        }
    }
}

// A pseudo-terminal 40 columns wide: every redraw returns to the start of the one line, stays
// within the width, and only finish() ends the line.
TEST(ProgressBar, RedrawsOneLineOnATerminal) {
    // The test holds the master side and plays the terminal; O_NOCTTY keeps it from becoming the
    // controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // Access must be granted and the pair unlocked before the other side, named by ptsname, can be
    // opened.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::FILE* terminal = std::fopen(ptsname(master), "w");
    ASSERT_NE(terminal, nullptr);
    winsize size{};
    // A new pseudo-terminal has no useful size, so the width is set before the bar is created.
    size.ws_col = 40;
    ASSERT_EQ(ioctl(fileno(terminal), TIOCSWINSZ, &size), 0);

    ProgressBar bar(terminal, 10);
    ASSERT_TRUE(bar.enabled());
    // The note is cut to 39 characters, one below the width, ending in "longe"; filling the 40th
    // column could make the terminal wrap and spoil the redraw in place.
    bar.note("Configuring a model whose name is longer than the terminal is wide ...");
    bar.update(0);
    bar.finish(10);
    // Flushes what the stream still buffers and closes the writing side, so that the reads below
    // can come to an end.
    std::fclose(terminal);

    // The terminal passes the output on asynchronously: wait for it, a second at the most.
    std::string shown;
    pollfd readable{master, POLLIN, 0};
    // Output may arrive in several pieces, so reading goes on until the line feed written by
    // finish() appears. A poll that times out, or a read that fails because the other side is
    // closed, ends the loop and leaves the checks to judge what came.
    while (shown.find('\n') == std::string::npos && poll(&readable, 1, 1000) == 1) {
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        shown.append(buffer, static_cast<size_t>(got));
    }
    close(master);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
    // The carriage return starts the redraw, and the escape sequence after the text erases what a
    // longer earlier line left behind.
    EXPECT_NE(shown.find("\rConfiguring a model whose name is longe\033[K"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("10/10 100% "), std::string::npos) << shown;  // tight, to keep the rate
    EXPECT_NE(shown.find(" left\033[K"), std::string::npos) << shown;
    std::istringstream redraws(shown);
    std::string redraw;
    // Splitting at carriage returns yields one piece per redraw. The length is taken up to the
    // erase sequence, which occupies no columns; a piece without that sequence, such as the one
    // holding the final line feed, is measured whole.
    while (std::getline(redraws, redraw, '\r')) {
        const size_t erase = redraw.find("\033[K");
        EXPECT_LT(erase == std::string::npos ? redraw.size() : erase, 40u) << redraw;
    }

    // A regular file is no terminal, so the bar turns itself off. The stream position includes
    // bytes still buffered, so a position of 0 shows that neither note() nor finish() wrote
    // anything.
    std::FILE* file = std::tmpfile();
    ProgressBar silent(file, 10);
    EXPECT_FALSE(silent.enabled());
    silent.note("Configuring");
    silent.finish(10);
    EXPECT_EQ(std::ftell(file), 0);
    std::fclose(file);
}

// Within the sketch's relative error of the exact nearest rank, the extremes exact.
TEST(LatencySketch, PercentilesWithinTheRelativeErrorOfTheNearestRank) {
    struct Case {
        std::vector<int64_t> latencies;
        LatencySummary exact;
    };
    // Filled from high to low, so the result cannot depend on the samples arriving in order.
    std::vector<int64_t> hundred;
    for (int64_t i = 100; i >= 1; --i) {
        hundred.push_back(i * 1000);
    }
    // 999 samples of 20 us and one of 9 s: the nearest rank for p99 is 990 of 1000, still a fast
    // sample, so the slow one shows up in the maximum alone.
    std::vector<int64_t> one_slow(999, 20'000);
    one_slow.push_back(9'000'000'000);
    // The nearest rank is the percentage of the count, rounded up. For {0, 1, 2, 3}, p50 is rank
    // 2, value 1, and p90 is 3.6 rounded up to rank 4, value 3. The last case spans the whole
    // range up to INT64_MAX, where a sketch must neither overflow nor run out of buckets.
    const Case cases[] = {
        {hundred, {50'000, 90'000, 99'000, 100'000}},
        {{7}, {7, 7, 7, 7}},
        {{0, 1, 2, 3}, {1, 3, 3, 3}},
        {one_slow, {20'000, 20'000, 20'000, 9'000'000'000}},
        {{1, 1'000'000'000'000, INT64_MAX}, {1'000'000'000'000, INT64_MAX, INT64_MAX, INT64_MAX}},
    };
    for (const Case& c : cases) {
        LatencySketch sketch;
        for (int64_t latency : c.latencies) {
            sketch.add(latency);
        }
        const LatencySummary s = sketch.summary();
        // The tolerance grows with the value; the extra 0.5 allows for rounding to a whole number,
        // which matters for small values such as 0, 1 or 7.
        const auto near = [](int64_t expected) {
            return static_cast<double>(expected) * LatencySketch::relative_error + 0.5;
        };
        SCOPED_TRACE(c.latencies.size());
        EXPECT_NEAR(static_cast<double>(s.p50), static_cast<double>(c.exact.p50),
                    near(c.exact.p50));
        EXPECT_NEAR(static_cast<double>(s.p90), static_cast<double>(c.exact.p90),
                    near(c.exact.p90));
        EXPECT_NEAR(static_cast<double>(s.p99), static_cast<double>(c.exact.p99),
                    near(c.exact.p99));
        // The maximum is compared exactly, unlike the percentiles.
        EXPECT_EQ(s.max, c.exact.max);
    }
    // A sketch without samples still gives a summary, with a maximum of 0.
    EXPECT_EQ(LatencySketch().summary().max, 0);
}

TEST(OutputDescription, ClassifierGetsTopClassesDequantisedBestFirst) {
    ZM::BasicTensor tensor;
    ZM::BasicTensor::quant_params_t quant;
    // Scale 0.5 and zero point 10: a stored value v stands for (v - 10) * 0.5.
    quant.scales = {{0.5, 10}};
    tensor.alloc(2, "fc", {1, 1, 1, 8}, ZM_UINT8, quant, nullptr);
    // The scores become 0, 10, 5, 10, -5, 120, 1 and 0.5, so the best five are classes 5, 1, 3, 2
    // and 6; class 7 just misses.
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

    // The same tensor without the permission gives no classes: the caller decides whether an
    // output can be a classifier, and the shape alone is not enough.
    EXPECT_TRUE(describe_output(tensor, /*may_be_classifier=*/false).top_classes.empty());
    // Even with permission, these shapes are no list of scores: one has a spatial extent, one has
    // its 4 elements outside the last dimension, and one holds a single value.
    for (const std::vector<size_t>& not_scores :
         {std::vector<size_t>{1, 4, 4, 3}, {1, 4, 1}, {1, 1}}) {
        ZM::BasicTensor map;
        map.alloc(0, "map", not_scores, ZM_FLT, {}, nullptr);
        EXPECT_TRUE(describe_output(map, /*may_be_classifier=*/true).top_classes.empty())
            << not_scores.size();
    }
}

TEST(RunSummary, TextAndJsonCarryTheSameFigures) {
    RunSummary s;
    s.model = "m.json";
    s.device = "HAILO8";
    s.frames = 2000;
    s.threads = 4;
    s.wall_seconds = 2.0;
    // In nanoseconds, in the order p50, p90, p99 and maximum; both renderings show milliseconds,
    // so 1,500,000 appears as 1.500 ms.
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
    // 2000 frames over 2.0 s of wall time. The number of threads does not enter into the
    // throughput.
    EXPECT_NE(text.find("Throughput:  1000.0 frames/s\n"), std::string::npos) << text;
    EXPECT_NE(text.find("p50 1.500 ms, p90 2.000 ms, p99 3.000 ms, max 4.000 ms"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("scores  ZM_UINT8  [1, 10]"), std::string::npos) << text;
    EXPECT_NE(text.find("Top 1 classes of scores:"), std::string::npos) << text;

    // Going through text and back checks what a reader of the file would see, not just the object
    // in memory.
    const json j = json::parse(run_summary_json(s).dump());
    EXPECT_EQ(j["frames"], 2000);
    EXPECT_DOUBLE_EQ(j["frames_per_second"].get<double>(), 1000.0);
    EXPECT_DOUBLE_EQ(j["latency_ms"]["p99"].get<double>(), 3.0);
    EXPECT_EQ(j["outputs"][0]["shape"], json({1, 10}));
    // No quantisation was set on the output, yet the JSON still carries an entry with zero point
    // 0, so readers need no special case.
    EXPECT_EQ(j["outputs"][0]["quantisation"]["scales"][0]["zero_point"], 0);
    EXPECT_EQ(j["outputs"][0]["top_classes"][0]["class"], 3);
}

// A record line exactly as the trace writer formats it.
std::string record_line(char first, long long ns, double delta_us, const char* thread,
                        unsigned level, int nest, char mark, const std::string& name,
                        const std::string& message = "", double duration_us = -1) {
    // Name and message must fit in this buffer, since snprintf cuts off the rest, including the
    // line feed. Tests that need huge lines append them to the trace directly.
    char line[2048];
    // The time is split into whole seconds and microseconds with one decimal, zero-padded to 8
    // characters: 5,000,000,100 ns becomes "5.000000.1".
    const long long seconds = ns / 1'000'000'000;
    const std::string separator = message.empty() ? "" : ": ";
    const std::string mark_text(1, mark);
    // The mark is right-aligned in nest + 1 columns, so the depth shows as leading blanks: depth 2
    // gives two blanks and the mark. A depth of -1 puts "?" before the mark instead, the sign of
    // an end without a begin.
    std::snprintf(line, sizeof line, "%c%6lld.%08.1f :%10.1f] %2s [%1u] %s%*s %s%s%s\n", first,
                  seconds, static_cast<double>(ns - seconds * 1'000'000'000) * 0.001, delta_us,
                  thread, level, nest == -1 ? "?" : "", nest == -1 ? 1 : nest + 1,
                  mark_text.c_str(), name.c_str(), separator.c_str(), message.c_str());
    std::string text = line;
    // Negative means no duration, so a duration of 0 is still written. The line feed is taken off
    // first so that the duration lands on the same line, after the last line of the message if
    // that has several.
    if (duration_us >= 0) {
        char tail[64];
        std::snprintf(tail, sizeof tail, "  <-- %.1f usec\n", duration_us);
        text.pop_back();
        text += tail;
    }
    return text;
}

// The parser takes a line as std::getline would deliver it. The line must not be empty.
std::string without_line_feed(std::string line) {
    line.pop_back();
    return line;
}

TEST(TraceRecordLine, ParsesEveryKindOfRecord) {
    struct Case {
        std::string line;
        TraceRecordLine::Kind kind;
        // In tenths of a microsecond, the resolution of the text. As an integer it is exact:
        // 17043624001234567 is above 2^53 and would lose digits in a double.
        int64_t time;
        unsigned level;
        std::string name;
        std::optional<std::string> message;
        bool unmatched;
        bool forced;
        std::optional<double> duration;
    };
    using K = TraceRecordLine::Kind;
    // The marks "/", "-" and "\" give begin, message and end; "?" sets unmatched and a leading "*"
    // sets forced. An empty message is written without its colon and so comes back as absent, not
    // as an empty text.
    const Case cases[] = {
        {record_line('[', 1704362400123456700LL, 0, "AA", 2, 0, '/',
                     "HailoRuntimeAgent::Configure"),
         K::Begin, 17043624001234567LL, 2, "HailoRuntimeAgent::Configure", std::nullopt, false,
         false, std::nullopt},
        {record_line('[', 1704362400123498200LL, 41.5, "AA", 3, 1, '-',
                     "HailoRuntimeAgent::Configure::nodes", "Node name: input"),
         K::Message, 17043624001234982LL, 3, "HailoRuntimeAgent::Configure::nodes",
         "Node name: input", false, false, std::nullopt},
        {record_line('[', 1704362400125001000LL, 1502.8, "AA", 2, 0, '\\',
                     "HailoRuntimeAgent::Configure", "", 1544.3),
         K::End, 17043624001250010LL, 2, "HailoRuntimeAgent::Configure", std::nullopt, false, false,
         1544.3},
        {record_line('*', 5'000'000'100LL, 3.0, "BC", 1, -1, '\\', "HailoRuntimeAgent::Forward"),
         K::End, 50000001LL, 1, "HailoRuntimeAgent::Forward", std::nullopt, true, true,
         std::nullopt},
        {record_line('[', 12'000'000'000LL, 0, "AB", 0, 2, '-', "HailoRuntimeAgent::error", ""),
         K::Message, 120000000LL, 0, "HailoRuntimeAgent::error", std::nullopt, false, false,
         std::nullopt},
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
        // Exact comparison works because the parsed "1544.3" and the literal round to the same
        // double.
        EXPECT_EQ(record->duration_us, c.duration);
    }

    // The legend lines begin with "[" and "*" just like records, and the last text is a record cut
    // off after its time. A test of the first character would let these through.
    for (const char* not_a_record :
         {"", "----------------------------------------", "Started: Thu Jan  4 10:00:00 2024",
          "[<Timestamp, us>:<delta, us] <thread ID> [<level>] <type> <name>: <message> <-- "
          "<duration, usec>",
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
    "[<Timestamp, us>:<delta, us] <thread ID> [<level>] <type> <name>: <message> <-- <duration, "
    "usec>\n"
    "* in first position means timing of this trace point is distorted by forced file flush\n\n";

// A statistics line reads minimum, average/count, maximum: [2.0 < 3.0/2 < 4.0] means two calls
// that averaged 3.0 us.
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
        // Instants and metadata carry other phases and are passed over; they do not affect the
        // nesting.
        if (e["ph"] == "B") {
            open[e["tid"].get<int>()].push_back(e["name"]);
        } else if (e["ph"] == "E") {
            auto& stack = open[e["tid"].get<int>()];
            // Guards the back() and pop_back() below. A fatal failure leaves this function alone,
            // and the calling test goes on.
            ASSERT_FALSE(stack.empty()) << e.dump();
            EXPECT_EQ(stack.back(), e["name"]) << e.dump();
            stack.pop_back();
        }
    }
    for (const auto& [tid, stack] : open) {
        EXPECT_TRUE(stack.empty())
            << "thread " << tid << " keeps " << stack.size() << " open scopes";
    }
}

// The timeline of a trace text, checking that the count returned is that of the events written.
json export_trace(const std::string& text) {
    std::istringstream in(text);
    std::ostringstream out;
    const uint64_t count = write_chrome_trace(in, out, "zm_trace.libhailo_runtime_agent");
    // Output that is not valid JSON throws here and fails the test.
    json timeline = json::parse(out.str());
    // Metadata events such as process and thread names are part of the count.
    EXPECT_EQ(timeline["traceEvents"].size(), count);
    return timeline;
}

TEST(TraceExport, ConvertsScopesMessagesAndStatistics) {
    const long long t0 = 1704362400'000000000LL;
    std::string trace = header;
    // Offsets are in nanoseconds, so 10'000 becomes 10.0 in the timeline, which counts
    // microseconds from the earliest record.
    trace += record_line('[', t0 + 10'000, 10.0, "AA", 2, 0, '/', "HailoRuntimeAgent::Configure");
    trace +=
        record_line('[', t0 + 41'500, 31.5, "AA", 3, 1, '-', "HailoRuntimeAgent::Configure::nodes",
                    "first line\nsecond line\n\nfourth line");
    trace += record_line('[', t0 + 50'000, 0, "AB", 1, 0, '/', "HailoRuntimeAgent::Forward");
    trace +=
        record_line('[', t0 + 52'000, 2.0, "AB", 1, 0, '\\', "HailoRuntimeAgent::Forward", "", 2.0);
    // An end whose begin was not recorded. Written as an end it would upset the nesting, so it is
    // expected as an instant.
    trace += record_line('[', t0 + 60'000, 8.0, "AB", 1, -1, '\\', "HailoRuntimeAgent::Stray");
    trace += record_line('*', t0 + 1'544'300, 1502.8, "AA", 2, 0, '\\',
                         "HailoRuntimeAgent::Configure", "", 1534.3);
    // Has no end in the trace. It is expected to be closed at the latest time of the whole trace,
    // 2200.0, though that time belongs to another thread.
    trace += record_line('[', t0 + 2'000'000, 455.7, "AA", 2, 0, '/', "HailoRuntimeAgent::Forward");
    trace += record_line('[', t0 + 2'100'000, 2040.0, "AB", 1, 0, '/', "HailoRuntimeAgent::Forward",
                         "frame 7");
    // Recorded before the record above: the earliest time is the origin, wherever it appears.
    trace += record_line('[', t0, 0, "AC", 1, 0, '-', "HailoRuntimeAgent::early");
    // Level 2, while its begin has level 1: the pairing goes by thread and name, not by level.
    trace += record_line('[', t0 + 2'200'000, 100.0, "AB", 2, 0, '\\', "HailoRuntimeAgent::Forward",
                         "", 100.0);
    trace += footer;

    const json exported = export_trace(trace);
    // A reference into the named timeline above, which must therefore outlive the checks.
    const json& events = exported["traceEvents"];
    expect_balanced(events);

    std::map<std::string, int> tid_of;
    std::vector<json> records;
    for (const json& e : events) {
        if (e["ph"] == "M" && e["name"] == "thread_name") {
            // Thread numbers are the converter's own choice, so later checks look them up by the
            // thread name in the trace.
            tid_of[e["args"]["name"]] = e["tid"];
        } else if (e["ph"] != "M") {
            records.push_back(e);
            // Nothing that varies between a begin and its end, nor the duration, is an argument.
            EXPECT_FALSE(e.contains("args") &&
                         (e["args"].contains("level") || e["args"].contains("duration_us") ||
                          e["args"].contains("forced_flush")))
                << e.dump();
        }
    }
    ASSERT_EQ(tid_of.size(), 3u);
    // The records keep the order of the file, not of time, so the indices below follow the lines
    // appended above: 8 is the early message, and 10 is the end added by the converter.
    ASSERT_EQ(records.size(), 11u);  // ten records and the closing end of the unterminated scope

    EXPECT_EQ(records[0]["ph"], "B");
    EXPECT_EQ(records[0]["ts"], 10.0);
    EXPECT_EQ(records[0]["cat"], "HailoRuntimeAgent,level2");
    EXPECT_EQ(records[0]["tid"], tid_of["AA"]);
    EXPECT_FALSE(records[0].contains("args"));
    EXPECT_EQ(records[1]["ph"], "i");
    EXPECT_EQ(records[1]["s"], "t");
    EXPECT_EQ(records[1]["ts"], 41.5);
    EXPECT_EQ(records[1]["cat"], "HailoRuntimeAgent,level3");
    EXPECT_EQ(records[1]["args"]["message"], "first line\nsecond line\n\nfourth line");
    EXPECT_EQ(records[3]["ph"], "E");
    EXPECT_EQ(records[3]["tid"], tid_of["AB"]);
    EXPECT_EQ(records[4]["ph"], "i");
    EXPECT_EQ(records[4]["cat"], "HailoRuntimeAgent,level1,unmatched_end");
    EXPECT_EQ(records[5]["ph"], "E");
    EXPECT_EQ(records[5]["ts"], 1544.3);
    EXPECT_EQ(records[5]["cat"], "HailoRuntimeAgent,level2,forced_flush");
    // An end repeats its begin's arguments, even at another level.
    EXPECT_EQ(records[7]["args"], json({{"message", "frame 7"}}));
    EXPECT_EQ(records[8]["ts"], 0.0);
    EXPECT_EQ(records[9]["ph"], "E");
    EXPECT_EQ(records[9]["cat"], "HailoRuntimeAgent,level2");
    EXPECT_EQ(records[9]["args"], records[7]["args"]);
    EXPECT_EQ(records[10]["ph"], "E");
    EXPECT_EQ(records[10]["tid"], tid_of["AA"]);
    EXPECT_EQ(records[10]["ts"], 2200.0);
    EXPECT_EQ(records[10]["cat"], "HailoRuntimeAgent,unterminated");

    const json& metadata = exported["metadata"];
    EXPECT_EQ(metadata["started"], "Thu Jan  4 10:00:00 2024");
    EXPECT_EQ(metadata["finished"], "Thu Jan  4 10:00:01 2024");
    EXPECT_EQ(metadata["trace_groups"]["HailoRuntimeAgent"], "Full");
    EXPECT_EQ(metadata["statistics_enabled"], true);
    // A text rather than a number: at this size doubles lie 0.25 apart, too coarse for tenths of a
    // microsecond.
    EXPECT_EQ(metadata["time_origin_us"], "1704362400000000.0");
    EXPECT_EQ(metadata["statistics"]["HailoRuntimeAgent::Forward"],
              json({{"min_us", 2.0}, {"avg_us", 3.0}, {"count", 2}, {"max_us", 4.0}}));
}

TEST(TraceExport, HeaderOnlyTraceGivesNoEventsAndOtherTextIsRejected) {
    EXPECT_EQ(export_trace(header + footer)["traceEvents"].size(), 1u);  // the process name alone

    // Text with neither header nor records is refused before the output is touched.
    std::istringstream not_a_trace("hello\nworld\n");
    std::ostringstream out;
    EXPECT_THROW(write_chrome_trace(not_a_trace, out, "p"), std::runtime_error);
    EXPECT_EQ(out.str(), "");
}

// Reading stops at the first line longer than the limit, before all of it is read or anything
// is written; a line of the limit's length is read whole.
TEST(TraceExport, ALineLongerThanTheLimitIsRejectedWithItsNumber) {
    const std::string record =
        record_line('[', 1'000'000'000LL, 1.0, "AA", 3, 0, '-', "HailoRuntimeAgent::note");
    const std::string longest(longest_trace_line_bytes, 'x');
    // The limit leaves out the line feed, and it holds for a last line without one as well. An
    // empty error text marks a case that must be accepted.
    const std::pair<std::string, std::string> cases[] = {
        {record + longest + "\n" + record, ""},
        {record + longest, ""},
        {record + longest + "x\n" + record, "line 2 is longer than 1048576 bytes"},
        {header + std::string(3 * longest_trace_line_bytes, '\0'),
         "line 14 is longer than 1048576 bytes"},
    };
    for (const auto& [text, error] : cases) {
        std::istringstream in(text);
        std::ostringstream out;
        try {
            write_chrome_trace(in, out, "p");
            // Reached when nothing was thrown; a case that expected an error fails here.
            EXPECT_EQ(error, "") << "accepted";
        } catch (const std::runtime_error& rejected) {
            EXPECT_EQ(rejected.what(), error);
            // The first record had been read by then, so this shows that output starts after the
            // whole input has been checked.
            EXPECT_EQ(out.str(), "");
        }
    }
}

// Zero bytes without end, as /dev/zero or a damaged trace gives them; counts what it gave.
class EndlessZeros : public std::streambuf {
public:
    size_t given = 0;

protected:
    // Called when the block is used up. Pointing the stream at the same block again makes the
    // input endless without more memory, and the returned 0 is the block's first character, not an
    // end of file.
    int_type underflow() override {
        given += sizeof m_block;
        setg(m_block, m_block, m_block + sizeof m_block);
        return 0;
    }

private:
    char m_block[4096] = {};
};

TEST(TraceExport, AnEndlessLineIsRejectedAfterTheLimit) {
    // Declared before the stream, which keeps a pointer to it.
    EndlessZeros zeros;
    std::istream in(&zeros);
    std::ostringstream out;
    EXPECT_THROW(write_chrome_trace(in, out, "p"), std::runtime_error);
    // The limit is 256 blocks of 4096 bytes. One more block is needed to see that the line goes
    // on, and no more than that may be fetched.
    EXPECT_LE(zeros.given, longest_trace_line_bytes + 4096);
}

// Continuation lines make a message no longer than a line may be.
TEST(TraceExport, AMessageStopsGrowingAtTheLineLimit) {
    // 349,525 bytes. "first" with two parts and their line feeds is 699,057 bytes; a third part
    // would make 1,048,583, just over 1,048,576, so it is dropped whole, not cut.
    const std::string part(longest_trace_line_bytes / 3, 'm');
    std::string trace =
        record_line('[', 1'000'000'000LL, 1.0, "AA", 3, 0, '-', "HailoRuntimeAgent::note", "first");
    for (int i = 0; i < 5; ++i) {
        trace += part + "\n";
    }
    // As many blank lines as the limit has bytes, then a short line. That line alone would still
    // fit, so its absence shows that a message takes nothing more once it is full.
    trace += std::string(longest_trace_line_bytes, '\n') + "after many blank lines\n";
    const json events = export_trace(trace)["traceEvents"];
    const std::string message = events.back()["args"]["message"];
    EXPECT_EQ(message, "first\n" + part + "\n" + part);
}

// Progress comes as bytes read, over both passes, ending at twice the size.
TEST(TraceExport, ReportsProgressInBytesOverBothPasses) {
    std::string trace = header;
    for (int i = 0; i < 40'000; ++i) {
        // Records of about 75 bytes make some 3 MB of input, enough for several progress reports.
        trace += record_line('[', 1'000'000'000LL + i * 1000LL, 1.0, "AA", 3, 0, '-',
                             "HailoRuntimeAgent::step", "message " + std::to_string(i));
    }
    std::istringstream in(trace);
    std::ostringstream out;
    std::vector<uint64_t> reports;
    write_chrome_trace(in, out, "p", [&](uint64_t bytes) { reports.push_back(bytes); });
    ASSERT_GE(reports.size(), 2u);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    // Above the size of the trace means that the last report came from the second pass; it need
    // not hit twice the size exactly, but may not exceed it.
    EXPECT_GT(reports.back(), trace.size());
    EXPECT_LE(reports.back(), 2 * trace.size());
}

}  // namespace
}  // namespace zm_host
