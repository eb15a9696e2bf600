// Reads the stand-in's model description for `zm-host run`: the inputs' tensor types and
// shapes, and which outputs are NMS detections.
#include "model_description.h"

#include <nlohmann/json.hpp>

#include "host_error.h"
#include "regular_file.h"

namespace zm_host {

namespace {

using json = nlohmann::json;

// Compared with the document's top-level "format"; a JSON object with another value there is
// refused, not treated as a compiled model.
const char* const description_format = "hailort-sim-model";

// An unknown type is no error here: --input-type can still supply one, and make_input_tensors
// refuses the input if nobody does. The match is case-sensitive.
ZMType element_type_of(const std::string& format_type) {
    if (format_type == "UINT8") {
        return ZM_UINT8;
    }
    if (format_type == "UINT16") {
        return ZM_UINT16;
    }
    if (format_type == "FLOAT32") {
        return ZM_FLT;
    }
    return ZM_UNDEFINED;
}

// The tensor shape the plug-in demands for an input of this format order.
std::vector<size_t> tensor_shape_of(const std::string& order, size_t height, size_t width,
                                    size_t features) {
    if (order == "NHWC") {
        return {1, height, width, features};
    }
    // Height and width merge into one dimension: 20 x 20 with 4 features becomes {1, 400, 4}.
    if (order == "FCR") {
        return {1, height * width, features};
    }
    if (order == "NHW") {
        return {1, height, width, 1};
    }
    // Height and width are ignored for this order, though read_input still requires them in the
    // file.
    if (order == "NC") {
        return {1, features};
    }
    if (order == "NCHW") {
        return {1, features, height, width};
    }
    // An empty shape marks the order as having no tensor equivalent, which leaves room for
    // --input-shape.
    return {};
}

// Walks the document and names the place of the first thing that is missing or of the wrong
// kind, such as inputs[1].shape.width.
class DescriptionReader {
public:
    // The path is used only in error messages; the reader never opens the file.
    explicit DescriptionReader(std::string path) : m_path(std::move(path)) {}

    // The result refers into the parsed document, which must outlive it. find returns end() on a
    // value that is no object, so a list entry such as 5 is reported as having no "format" instead
    // of raising a library error.
    const json& member(const json& object, const char* key, const std::string& where) const {
        const auto it = object.find(key);
        if (it == object.end()) {
            fail((where.empty() ? "" : where + " ") + "has no \"" + key + "\"");
        }
        return *it;
    }

    const json& object_at(const json& object, const char* key, const std::string& where) const {
        const json& value = member(object, key, where);
        if (!value.is_object()) {
            fail(place(where, key) + " is not an object");
        }
        return value;
    }

    // Used for top-level lists only, hence no place to pass on.
    const json& list_at(const json& object, const char* key) const {
        const json& value = member(object, key, "");
        if (!value.is_array()) {
            fail(std::string("\"") + key + "\" is not a list");
        }
        return value;
    }

    std::string text_at(const json& object, const char* key, const std::string& where) const {
        const json& value = member(object, key, where);
        if (!value.is_string()) {
            fail(place(where, key) + " is not a text");
        }
        return value.get<std::string>();
    }

    size_t count_at(const json& object, const char* key, const std::string& where) const {
        const json& value = member(object, key, where);
        // The parser stores only whole numbers without a minus sign as unsigned, so -1 and 224.0
        // are both refused while 0 is accepted.
        if (!value.is_number_unsigned()) {
            fail(place(where, key) + " is not a whole number of 0 or more");
        }
        return value.get<size_t>();
    }

    // Every check ends here, and [[noreturn]] matters to the callers: member dereferences its
    // iterator right after the call, which is valid only because a missing key never gets that
    // far.
    [[noreturn]] void fail(const std::string& what) const {
        throw HostError("model description " + m_path + ": " + what);
    }

private:
    // Gives "format" in quotes at the top level, and a path such as inputs[1].shape.width below
    // it.
    static std::string place(const std::string& where, const char* key) {
        return where.empty() ? std::string("\"") + key + "\"" : where + "." + key;
    }

    std::string m_path;
};

// The fields follow InputSpec's order of name, type, shape, and a braced list is evaluated left to
// right, so a missing name is reported before a bad type.
InputSpec read_input(const DescriptionReader& reader, const json& stream,
                     const std::string& where) {
    const json& format = reader.object_at(stream, "format", where);
    const json& shape = reader.object_at(stream, "shape", where);
    const std::string format_place = where + ".format";
    const std::string shape_place = where + ".shape";
    return InputSpec{reader.text_at(stream, "name", where),
                     element_type_of(reader.text_at(format, "type", format_place)),
                     tensor_shape_of(reader.text_at(format, "order", format_place),
                                     reader.count_at(shape, "height", shape_place),
                                     reader.count_at(shape, "width", shape_place),
                                     reader.count_at(shape, "features", shape_place))};
}

DescribedOutput read_output(const DescriptionReader& reader, const json& stream,
                            const std::string& where) {
    const std::string order =
        reader.text_at(reader.object_at(stream, "format", where), "order", where + ".format");
    // rfind with position 0 can match only at the start, so this is a prefix test: any order
    // beginning with HAILO_NMS counts as detections.
    return DescribedOutput{reader.text_at(stream, "name", where), order.rfind("HAILO_NMS", 0) == 0};
}

// Only the first character that is not JSON white space decides. An empty or blank file, or one
// starting with a list, is not taken for a description.
bool looks_like_json(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string::npos && text[first] == '{';
}

// The parser's reason without its "[json.exception.parse_error.101] " prefix.
std::string parse_reason(const json::parse_error& error) {
    const std::string text = error.what();
    const size_t end_of_prefix = text.find("] ");
    return end_of_prefix == std::string::npos ? text : text.substr(end_of_prefix + 2);
}

}  // namespace

std::optional<ModelDescription> read_model_description(const std::string& path) {
    RegularFile file(path, "model file");
    // The one extra byte tells a file of exactly 4 MiB, which is accepted, from a larger one,
    // without reading the rest of a huge compiled model.
    std::string text(largest_description_bytes + 1, '\0');
    file.stream().read(&text[0], static_cast<std::streamsize>(text.size()));
    // Most files are shorter than the buffer, so the read ends early; gcount gives the real
    // length, and the zero padding must go before parsing.
    text.resize(static_cast<size_t>(file.stream().gcount()));
    // This comes before the size check so that a large compiled model yields nothing instead of an
    // error.
    if (!looks_like_json(text)) {
        return std::nullopt;
    }
    const DescriptionReader reader(path);
    // Checked before parsing, since the cut-off text would otherwise be reported as invalid JSON.
    if (text.size() > largest_description_bytes) {
        reader.fail("larger than " + std::to_string(largest_description_bytes >> 20) +
                    " MiB, too large for a model description");
    }
    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error& error) {
        reader.fail("not valid JSON: " + parse_reason(error));
    }
    const std::string format = reader.text_at(document, "format", "");
    if (format != description_format) {
        reader.fail("\"format\" is \"" + format + "\", not \"" + description_format + "\"");
    }
    ModelDescription description;
    // Both lists must be present but may be empty. Entries keep the file's order, which matters
    // because options, input files and the run's outputs are matched to them by position.
    const json& inputs = reader.list_at(document, "inputs");
    for (size_t i = 0; i < inputs.size(); ++i) {
        description.inputs.push_back(
            read_input(reader, inputs[i], "inputs[" + std::to_string(i) + "]"));
    }
    const json& outputs = reader.list_at(document, "outputs");
    for (size_t i = 0; i < outputs.size(); ++i) {
        description.outputs.push_back(
            read_output(reader, outputs[i], "outputs[" + std::to_string(i) + "]"));
    }
    return description;
}

}  // namespace zm_host
