// The model description read from a JSON file: tensor shapes by format order, what is broken in a
// broken one, and only a regular file of a sane size.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_error.h"
#include "model_description.h"
#include "temp_dir.h"

namespace zm_host {
namespace {

// Writes small model files into a temporary directory and checks what read_model_description makes
// of them: a filled description, an empty optional for a file that is not JSON, or a HostError
// whose text is compared. The tests reuse one path for several contents, which works because
// opening the stream truncates the file, and the temporary stream closes at the end of the
// statement, so the reader finds the complete text.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(ModelDescription, InputsGetTheTensorShapeTheirFormatOrderDemands) {
    zm_test::TempDir dir;
    const std::string path = dir.path() + "m.json";
    // The heights, widths and feature counts mostly differ within an input, so a swapped dimension
    // shows up in the expected shapes.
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
    // A leading 1 is put before each known shape. FCR folds height and width into one dimension, 4
    // * 5 = 20, NC keeps only the features, and NCHW moves the 3 features ahead of the 2 by 2
    // plane. The AUTO type with the NHCW order does not fail the whole read: that input stays in
    // the list with ZM_UNDEFINED and an empty shape.
    const std::vector<InputSpec> expected = {
        {"nhwc", ZM_UINT8, {1, 2, 3, 4}}, {"fcr", ZM_UINT16, {1, 20, 8}},
        {"nhw", ZM_FLT, {1, 2, 3, 1}},    {"nc", ZM_UINT8, {1, 7}},
        {"nchw", ZM_FLT, {1, 3, 2, 2}},   {"odd", ZM_UNDEFINED, {}},
    };
    // Has to stop the test on a mismatch, since the loop indexes both lists by the same i.
    ASSERT_EQ(d->inputs.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(d->inputs[i].name, expected[i].name);
        EXPECT_EQ(d->inputs[i].type, expected[i].type) << expected[i].name;
        EXPECT_EQ(d->inputs[i].shape, expected[i].shape) << expected[i].name;
    }
    ASSERT_EQ(d->outputs.size(), 2u);
    // The second output carries nms_shape in place of shape and is still accepted.
    EXPECT_FALSE(d->outputs[0].nms);
    EXPECT_TRUE(d->outputs[1].nms);

    // The literal is split because a hex escape takes every hex digit that follows, and the E of
    // ELF is one.
    write_text(path,
               "\x7f"
               "ELF binary model");
    // Content that is not JSON gives an empty optional, whereas a file that cannot be opened
    // throws.
    EXPECT_FALSE(read_model_description(path).has_value());
    EXPECT_THROW(read_model_description(dir.path() + "missing.json"), HostError);
}

// A JSON file given as the model is meant as a description, so what is wrong in it is named.
TEST(ModelDescription, ABrokenDescriptionSaysWhatIsBroken) {
    // A complete format and shape, spliced into the cases below so that the fault under test is
    // the only one in that entry.
    const std::string stream =
        R"("format": {"type": "UINT8", "order": "NC"}, "shape": {"height": 1, "width": 1, "features": 4})";
    // The expected text also fixes the order of the checks: {"format": 3} lacks inputs too, yet
    // the format is what gets named. The parse error is at the closing brace, the 13th character
    // of the second line. The width case puts a good entry first, so the index 1 proves that the
    // path counts entries from 0.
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
    for (const auto& [text, reason] : cases) {
        write_text(path, text);
        // A plain EXPECT_THROW would not show the message, so the failure is added by hand when
        // the call returns. Only the start of the message is compared, by rfind at position 0.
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
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
    // reader that simply opened it would hang the test.
    const std::string fifo = dir.path() + "model.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = dir.path() + "huge.hmodel.json";
    // The two braces bring the file to two bytes over the limit. It is otherwise valid JSON, an
    // empty object padded with spaces, so nothing but its size explains the refusal.
    write_text(huge, "{" + std::string(largest_description_bytes, ' ') + "}");
    // The message differs by stage: a path that cannot be opened carries the system's reason, and
    // one that is too large is already called a description instead of a model file.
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
            // Here the whole message has to match, not just its start.
            EXPECT_EQ(error.what(), message);
        }
    }
}

}  // namespace
}  // namespace zm_host
