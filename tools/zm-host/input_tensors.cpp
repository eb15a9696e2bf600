// Parses --input-shape and --input-type, matches them to the model, and fills the input tensors.
#include "input_tensors.h"

#include <algorithm>
#include <cctype>
#include <random>

#include "host_error.h"
#include "regular_file.h"
#include "run_summary.h"

namespace zm_host {

namespace {

// toupper is undefined for negative values, so each character passes through unsigned char first;
// a non-ASCII byte in an option would otherwise be out of range where char is signed.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    return text;
}

// linear_size counts elements, not bytes: a ZM_FLT tensor of shape 1,224,224,3 has 150528 elements
// and needs 602112 bytes.
size_t byte_size(const ZM::BasicTensor& tensor) { return tensor.linear_size * tensor.element_size; }

// The generator comes in by reference, so each tensor continues the sequence where the previous
// one stopped and two inputs of one model get different data.
void fill_random(ZM::BasicTensor& tensor, std::mt19937& random) {
    if (tensor.type() == ZM_FLT) {
        // Random bits would make NaNs and infinities; a float input wants ordinary values.
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        float* values = static_cast<float*>(tensor.data);
        std::generate(values, values + tensor.linear_size, [&] { return unit(random); });
        return;
    }
    unsigned char* bytes = static_cast<unsigned char*>(tensor.data);
    // Each draw supplies one byte, the low 8 bits of the generator's 32-bit value.
    std::generate(bytes, bytes + byte_size(tensor),
                  [&] { return static_cast<unsigned char>(random()); });
}

void fill_from_file(ZM::BasicTensor& tensor, const std::string& path) {
    RegularFile file(path, "input file");
    // The exact size is demanded before reading, so a file for another shape or element type is
    // refused with both sizes named instead of being cut off or leaving part of the tensor
    // unfilled.
    if (file.size() != byte_size(tensor)) {
        throw UsageError("input file " + path + " has " + std::to_string(file.size()) +
                         " bytes, input " + tensor.name + " needs " +
                         std::to_string(byte_size(tensor)) + " (" + ZMType2str(tensor.type()) +
                         " " + shape_text(tensor.shape) + ")");
    }
    // The size matched above, so a short read here means the file changed or failed meanwhile;
    // that is a HostError, not a mistake in the options.
    if (!file.stream().read(static_cast<char*>(tensor.data),
                            static_cast<std::streamsize>(byte_size(tensor)))) {
        throw HostError("cannot read input file " + path + ": it ended early");
    }
}

}  // namespace

// Either separator may follow any dimension, so "1x224,3" gives {1, 224, 3}.
std::vector<size_t> parse_shape(const std::string& text) {
    std::vector<size_t> shape;
    size_t pos = 0;
    // The comparison is <= so that an empty text or a trailing separator still yields one more,
    // empty part, which is refused: for "1," the second round starts at pos 2, the text's size.
    while (pos <= text.size()) {
        const size_t end = std::min(text.find_first_of(",x", pos), text.size());
        const std::string part = text.substr(pos, end - pos);
        // stoull would accept a sign or leading blanks, so only digits may pass. At most 12 digits
        // keeps the value far below the 64-bit limit, so stoull cannot throw out_of_range.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos ||
            part.size() > 12) {
            throw UsageError("bad shape '" + text + "': expected dimensions such as 1,224,224,3");
        }
        shape.push_back(std::stoull(part));
        pos = end + 1;
    }
    return shape;
}

ZMType parse_element_type(const std::string& text) {
    static const std::pair<const char*, ZMType> short_names[] = {
        {"FLOAT32", ZM_FLT},   {"FLOAT", ZM_FLT},   {"UINT8", ZM_UINT8},   {"INT8", ZM_INT8},
        {"UINT16", ZM_UINT16}, {"INT16", ZM_INT16}, {"INT32", ZM_INT32},   {"INT64", ZM_INT64},
        {"FLOAT64", ZM_DBL},   {"DOUBLE", ZM_DBL},  {"UINT32", ZM_UINT32}, {"UINT64", ZM_UINT64},
    };
    const std::string wanted = upper(text);
    // Full names are tried first, by asking ZMType2str about each value below ZM_UNDEFINED;
    // "uint8" matches none of them and is then found in short_names as "UINT8".
    for (int value = ZM_FLT; value < ZM_UNDEFINED; ++value) {
        if (wanted == ZMType2str(static_cast<ZMType>(value))) {
            return static_cast<ZMType>(value);
        }
    }
    for (const auto& [name, type] : short_names) {
        if (wanted == name) {
            return type;
        }
    }
    throw UsageError("unknown element type '" + text +
                     "': use uint8, uint16, float32 (or a ZM_ name such as ZM_UINT8)");
}

std::vector<InputSpec> resolve_input_specs(const std::vector<InputSpec>* described,
                                           const std::vector<std::string>& shapes,
                                           const std::vector<std::string>& types) {
    // Without a description the options are the only source for the number of inputs, so there
    // must be at least one shape and equally many types.
    if (described == nullptr && (shapes.empty() || types.size() != shapes.size())) {
        throw UsageError(
            "the model file is not a model description zm-host can read, so give --input-shape and "
            "--input-type once for each model input");
    }
    const size_t count = described != nullptr ? described->size() : shapes.size();
    // Fewer options than inputs are fine with a description: one --input-shape for a two-input
    // model replaces the shape of input 0 and leaves input 1 as described.
    if (shapes.size() > count || types.size() > count) {
        throw UsageError("the model has " + std::to_string(count) + " input(s), but " +
                         std::to_string(std::max(shapes.size(), types.size())) +
                         " --input-shape/--input-type were given");
    }
    std::vector<InputSpec> specs;
    for (size_t i = 0; i < count; ++i) {
        // Undescribed inputs are named by position, input0, input1 and so on. Shape and type are
        // replaced independently below, so giving only a type keeps the described shape.
        InputSpec spec =
            described != nullptr ? (*described)[i] : InputSpec{"input" + std::to_string(i), {}, {}};
        if (i < shapes.size()) {
            spec.shape = parse_shape(shapes[i]);
        }
        if (i < types.size()) {
            spec.type = parse_element_type(types[i]);
        }
        specs.push_back(std::move(spec));
    }
    return specs;
}

ZM::BasicTensorVector make_input_tensors(const std::vector<InputSpec>& specs,
                                         const std::vector<std::string>& files, uint32_t seed) {
    // Files are all or nothing: one file for a two-input model is refused rather than filling the
    // other input with random values.
    if (!files.empty() && files.size() != specs.size()) {
        throw UsageError("the model has " + std::to_string(specs.size()) + " input(s), but " +
                         std::to_string(files.size()) + " --input file(s) were given");
    }
    std::mt19937 random(seed);
    ZM::BasicTensorVector tensors;
    for (size_t i = 0; i < specs.size(); ++i) {
        // A described format without a tensor equivalent gets this far as ZM_UNDEFINED or an empty
        // shape, since an option could still have supplied it; here is the last chance to refuse
        // it before memory is allocated.
        if (specs[i].type == ZM_UNDEFINED) {
            throw UsageError("the element type of input " + specs[i].name +
                             " is not known: give --input-type");
        }
        if (specs[i].shape.empty()) {
            throw UsageError("the shape of input " + specs[i].name +
                             " is not known: give --input-shape");
        }
        ZM::BasicTensor tensor;
        tensor.alloc(static_cast<int>(i), specs[i].name, specs[i].shape, specs[i].type, {},
                     nullptr);
        if (files.empty()) {
            fill_random(tensor, random);
        } else {
            fill_from_file(tensor, files[i]);
        }
        tensors.push_back(std::move(tensor));
    }
    return tensors;
}

}  // namespace zm_host
