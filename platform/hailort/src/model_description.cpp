#include "model_description.hpp"

#include "json_fields.hpp"

#include <hailo/hailort_common.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hailort::sim_internal {

namespace {

// Inclusive cap on each dimension, class count and box count. Three factors of 65536 times 4 bytes
// make 2^50, which is why a dense size fits 64 bits.
constexpr uint64_t max_dimension = 1u << 16;
// Dense sizes are computed in 64 bits and cannot wrap; NMS sizes wrap in 32 bits, as the
// runtime's do, and may come out small for a huge shape.
constexpr size_t max_frame_size = size_t{1} << 30;

// The value is a plain int so that one table type and one lookup serve three different enums;
// callers cast the result back.
struct Named {
    const char *name;
    int value;
};
constexpr Named type_names[] = {{"AUTO", HAILO_FORMAT_TYPE_AUTO},
                                {"UINT8", HAILO_FORMAT_TYPE_UINT8},
                                {"UINT16", HAILO_FORMAT_TYPE_UINT16},
                                {"FLOAT32", HAILO_FORMAT_TYPE_FLOAT32}};
// A file can use only the orders listed here, spelt exactly so. An NMS order added here must also
// be added to is_nms_order, or it would be read and sized as a dense one.
constexpr Named order_names[] = {
    {"AUTO", HAILO_FORMAT_ORDER_AUTO},
    {"NHWC", HAILO_FORMAT_ORDER_NHWC},
    {"NHCW", HAILO_FORMAT_ORDER_NHCW},
    {"FCR", HAILO_FORMAT_ORDER_FCR},
    {"F8CR", HAILO_FORMAT_ORDER_F8CR},
    {"NHW", HAILO_FORMAT_ORDER_NHW},
    {"NC", HAILO_FORMAT_ORDER_NC},
    {"BAYER_RGB", HAILO_FORMAT_ORDER_BAYER_RGB},
    {"12_BIT_BAYER_RGB", HAILO_FORMAT_ORDER_12_BIT_BAYER_RGB},
    {"HAILO_NMS", HAILO_FORMAT_ORDER_HAILO_NMS},
    {"RGB888", HAILO_FORMAT_ORDER_RGB888},
    {"NCHW", HAILO_FORMAT_ORDER_NCHW},
    {"YUY2", HAILO_FORMAT_ORDER_YUY2},
    {"NV12", HAILO_FORMAT_ORDER_NV12},
    {"NV21", HAILO_FORMAT_ORDER_NV21},
    {"HAILO_YYUV", HAILO_FORMAT_ORDER_HAILO_YYUV},
    {"HAILO_YYVU", HAILO_FORMAT_ORDER_HAILO_YYVU},
    {"RGB4", HAILO_FORMAT_ORDER_RGB4},
    {"I420", HAILO_FORMAT_ORDER_I420},
    {"HAILO_YYYYUV", HAILO_FORMAT_ORDER_HAILO_YYYYUV},
    {"HAILO_NMS_WITH_BYTE_MASK", HAILO_FORMAT_ORDER_HAILO_NMS_WITH_BYTE_MASK},
};
constexpr Named flag_names[] = {{"NONE", HAILO_FORMAT_FLAGS_NONE},
                                {"QUANTIZED", HAILO_FORMAT_FLAGS_QUANTIZED},
                                {"TRANSPOSED", HAILO_FORMAT_FLAGS_TRANSPOSED}};

// N is deduced from the table, so a new entry needs no count changed. The comparison is
// case-sensitive, and an unmatched name throws rather than giving a default.
template <size_t N>
int lookup(const Named (&table)[N], const std::string &text, const std::string &where)
{
    for (const auto &entry : table) {
        if (text == entry.name) {
            return entry.value;
        }
    }
    throw FormatError(where + " has no value \"" + text + "\"");
}

hailo_format_flags_t read_flags(const json &format, const std::string &where)
{
    const auto it = format.find("flags");
    if (it == format.end()) {
        return HAILO_FORMAT_FLAGS_NONE;
    }
    if (!it->is_array()) {
        throw FormatError(where + ".flags must be an array of flag names");
    }
    int flags = 0;
    for (const auto &flag : *it) {
        if (!flag.is_string()) {
            throw FormatError(where + ".flags must be an array of flag names");
        }
        // Flags combine by OR, so repeating one changes nothing, and an empty array leaves 0.
        flags |= lookup(flag_names, flag.get<std::string>(), where + ".flags");
    }
    return static_cast<hailo_format_flags_t>(flags);
}

bool is_nms_order(hailo_format_order_t order)
{
    return order == HAILO_FORMAT_ORDER_HAILO_NMS || order == HAILO_FORMAT_ORDER_HAILO_NMS_WITH_BYTE_MASK;
}

// Size N is refused because the last byte must remain for the terminator: a field of 8 takes at
// most 7 characters. Zeroing the whole field first supplies that terminator.
template <size_t N>
void copy_name(char (&field)[N], const std::string &text, const std::string &where)
{
    if (text.empty() || text.size() >= N) {
        throw FormatError(where + " must have 1 to " + std::to_string(N - 1) + " characters");
    }
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size());
}

// The format has to be read before the shape, because the order decides which of the two shape
// keys is required, and the frame size needs both.
StreamDescription read_stream(const json &stream, hailo_stream_direction_t direction, const std::string &network,
                              const std::string &where)
{
    require_object(stream, where);
    require_only_keys(stream, where, {"name", "format", "shape", "nms_shape", "quant_info"});
    StreamDescription description;
    description.name = read_string(stream, "name", where);
    hailo_vstream_info_t &info = description.info;
    copy_name(info.name, description.name, where + ".name");
    // The length of the network name is checked only here, against the field it must fit;
    // parse_group passes it on as read.
    copy_name(info.network_name, network, "\"network\"");
    info.direction = direction;

    const auto format = stream.find("format");
    if (format == stream.end()) {
        throw FormatError(where + ".format is missing");
    }
    const std::string format_where = where + ".format";
    require_object(*format, format_where);
    require_only_keys(*format, format_where, {"type", "order", "flags"});
    info.format.type =
        static_cast<hailo_format_type_t>(lookup(type_names, read_string(*format, "type", format_where), format_where + ".type"));
    info.format.order = static_cast<hailo_format_order_t>(
        lookup(order_names, read_string(*format, "order", format_where), format_where + ".order"));
    info.format.flags = read_flags(*format, format_where);

    description.is_nms = is_nms_order(info.format.order);
    if (description.is_nms) {
        if (direction != HAILO_D2H_STREAM || info.format.type != HAILO_FORMAT_TYPE_FLOAT32) {
            throw FormatError(where + ": NMS orders are for FLOAT32 outputs only");
        }
        const auto nms = stream.find("nms_shape");
        // Exactly one shape key may appear, so a stream cannot carry a shape that its order would
        // ignore.
        if (nms == stream.end() || stream.contains("shape")) {
            throw FormatError(where + " needs \"nms_shape\" and no \"shape\"");
        }
        const std::string nms_where = where + ".nms_shape";
        require_object(*nms, nms_where);
        require_only_keys(*nms, nms_where, {"number_of_classes", "max_bboxes_per_class", "max_accumulated_mask_size"});
        // The maxima passed to read_uint keep these casts lossless. They still admit 0, which is
        // refused separately below.
        info.nms_shape.number_of_classes = static_cast<uint32_t>(read_uint(*nms, "number_of_classes", nms_where, max_dimension));
        info.nms_shape.max_bboxes_per_class =
            static_cast<uint32_t>(read_uint(*nms, "max_bboxes_per_class", nms_where, max_dimension));
        info.nms_shape.max_accumulated_mask_size =
            static_cast<uint32_t>(read_uint_or(*nms, "max_accumulated_mask_size", nms_where, max_frame_size, 0));
        if (info.nms_shape.number_of_classes == 0 || info.nms_shape.max_bboxes_per_class == 0) {
            throw FormatError(nms_where + " needs at least one class and one box per class");
        }
    } else {
        const auto shape = stream.find("shape");
        if (shape == stream.end() || stream.contains("nms_shape")) {
            throw FormatError(where + " needs \"shape\" and no \"nms_shape\"");
        }
        const std::string shape_where = where + ".shape";
        require_object(*shape, shape_where);
        require_only_keys(*shape, shape_where, {"height", "width", "features"});
        info.shape.height = static_cast<uint32_t>(read_uint(*shape, "height", shape_where, max_dimension));
        info.shape.width = static_cast<uint32_t>(read_uint(*shape, "width", shape_where, max_dimension));
        info.shape.features = static_cast<uint32_t>(read_uint(*shape, "features", shape_where, max_dimension));
        if (info.shape.height == 0 || info.shape.width == 0 || info.shape.features == 0) {
            throw FormatError(shape_where + " dimensions must be at least 1");
        }
    }

    if (const auto quant = stream.find("quant_info"); quant != stream.end()) {
        const std::string quant_where = where + ".quant_info";
        require_object(*quant, quant_where);
        require_only_keys(*quant, quant_where, {"qp_zp", "qp_scale", "limvals_min", "limvals_max"});
        info.quant_info.qp_zp = read_float_or(*quant, "qp_zp", quant_where, 0.0f);
        info.quant_info.qp_scale = read_float_or(*quant, "qp_scale", quant_where, 1.0f);
        info.quant_info.limvals_min = read_float_or(*quant, "limvals_min", quant_where, 0.0f);
        info.quant_info.limvals_max = read_float_or(*quant, "limvals_max", quant_where, 0.0f);
    } else {
        // The info struct starts zeroed, and a scale of 0 would turn dequantised values into 0.
        // The other three fields keep their zeros, so leaving out quant_info equals giving an
        // empty object.
        info.quant_info.qp_scale = 1.0f;
    }
    // Needs the type, order and shape set above.
    description.frame_size = stream_frame_size(info);
    if (description.frame_size == 0) {
        throw FormatError(where + ": its frame size is 0 bytes (the NMS size wraps in 32 bits)");
    }
    // The limit itself is allowed: 16384 x 16384 x 1 in FLOAT32 is exactly 2^30 bytes and passes,
    // while one more row is refused.
    if (description.frame_size > max_frame_size) {
        throw FormatError(where + ": its frame size exceeds " + std::to_string(max_frame_size) +
                          " bytes, the most a stream may have");
    }
    return description;
}

// An empty array is refused, so a parsed model has at least one input and one output. The result
// keeps the file's order, on which slot numbers depend.
std::vector<StreamDescription> read_streams(const json &document, const char *key, hailo_stream_direction_t direction,
                                            const std::string &network)
{
    const auto streams = document.find(key);
    if (streams == document.end() || !streams->is_array() || streams->empty()) {
        throw FormatError(std::string("\"") + key + "\" must be a non-empty array");
    }
    std::vector<StreamDescription> result;
    for (size_t i = 0; i < streams->size(); ++i) {
        result.push_back(read_stream((*streams)[i], direction, network, std::string(key) + "[" + std::to_string(i) + "]"));
    }
    return result;
}

// One network group: the whole document in version 1, an element of "network_groups" in version 2.
std::shared_ptr<ModelDescription> parse_group(const json &document, const std::string &path, const std::string &where,
                                              std::initializer_list<const char *> header_keys)
{
    require_object(document, where);
    // Header keys are accepted only where the caller lists them: a version 1 document carries
    // "format" and "version" itself, while inside an element of "network_groups" they are unknown
    // keys.
    std::vector<const char *> keys(header_keys);
    for (const char *key : {"network_group", "network", "async_queue_size", "device_time_us", "output_rule", "inputs",
                            "outputs", "faults"}) {
        keys.push_back(key);
    }
    require_only_keys(document, where, keys);
    // Messages quote the bare key at the top level, as in "async_queue_size", and otherwise give
    // the path, as in network_groups[1].async_queue_size.
    const auto name = [&](const char *key) {
        return where == "the document" ? "\"" + std::string(key) + "\"" : where + "." + key;
    };
    auto model = std::make_shared<ModelDescription>();
    model->path = path;
    model->network_group = read_string(document, "network_group", where);
    if (model->network_group.empty() || model->network_group.size() >= HAILO_MAX_NETWORK_GROUP_NAME_SIZE) {
        throw FormatError(name("network_group") + " must have 1 to 127 characters");
    }
    // A group named "a" without a "network" key gets the network "a/a".
    model->network = read_string_or(document, "network", where, model->network_group + "/" + model->network_group);
    // At most 1024, and 4 when absent. Zero passes read_uint_or and is caught by the next check.
    model->async_queue_size = read_uint_or(document, "async_queue_size", where, 1024, 4);
    if (model->async_queue_size == 0) {
        throw FormatError(name("async_queue_size") + " must be at least 1");
    }
    // At most ten seconds; absent means no device time.
    model->device_time = std::chrono::microseconds(read_uint_or(document, "device_time_us", where, 10'000'000, 0));
    // The rule is only checked, not stored, since a single value is accepted.
    if (read_string_or(document, "output_rule", where, "digest-v1") != "digest-v1") {
        throw FormatError(name("output_rule") + " must be \"digest-v1\"");
    }
    model->inputs = read_streams(document, "inputs", HAILO_H2D_STREAM, model->network);
    model->outputs = read_streams(document, "outputs", HAILO_D2H_STREAM, model->network);
    // One set covers both directions, so a name used once as input and once as output is refused
    // too. Within one direction a repeated name would hide the later stream, as slot lookup
    // returns the first match.
    std::set<std::string> names;
    for (const auto *streams : {&model->inputs, &model->outputs}) {
        for (const auto &stream : *streams) {
            if (!names.insert(stream.name).second) {
                throw FormatError("stream name \"" + stream.name + "\" appears twice");
            }
        }
    }
    // The name lists run parallel to the stream lists: index i means the same stream in both.
    for (const auto &stream : model->inputs) {
        model->input_names.push_back(stream.name);
    }
    for (const auto &stream : model->outputs) {
        model->output_names.push_back(stream.name);
    }
    if (const auto faults = document.find("faults"); faults != document.end()) {
        model->faults = parse_faults(*faults, FaultScope::model, where == "the document" ? "faults" : name("faults"));
    }
    return model;
}

ModelFile parse(const std::string &text, const std::string &path)
{
    const json document = json::parse(text);
    // Version 1 has no group array, so its single group is wrapped in a list of one and callers
    // handle both versions alike.
    if (require_format_header(document, "hailort-sim-model", 2) == 1) {
        return {parse_group(document, path, "the document", {"format", "version"})};
    }
    require_only_keys(document, "the document", {"format", "version", "network_groups"});
    const auto groups = document.find("network_groups");
    if (groups == document.end() || !groups->is_array() || groups->empty()) {
        throw FormatError("\"network_groups\" must be a non-empty array");
    }
    ModelFile file;
    // Group names must differ within a file; the same stream name may recur in different groups,
    // since parse_group checks each group by itself.
    std::set<std::string> names;
    for (size_t i = 0; i < groups->size(); ++i) {
        auto group = parse_group((*groups)[i], path, "network_groups[" + std::to_string(i) + "]", {});
        if (!names.insert(group->network_group).second) {
            throw FormatError("network group \"" + group->network_group + "\" appears twice");
        }
        file.push_back(std::move(group));
    }
    return file;
}

}  // namespace

// A linear search that compares names exactly; a name belonging to an output gives npos.
size_t ModelDescription::slot_of_input(const std::string &name) const
{
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].name == name) {
            return i;
        }
    }
    return npos;
}

// Outputs are numbered after the inputs: with 2 inputs, the first output has slot 2.
size_t ModelDescription::slot_of_output(const std::string &name) const
{
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].name == name) {
            return inputs.size() + i;
        }
    }
    return npos;
}

// The slot must be below slot_count(). It is used as an index without a check, so test a lookup
// result for npos before passing it. With 2 inputs, slot 3 is outputs[1].
const StreamDescription &ModelDescription::stream_at_slot(size_t slot) const
{
    return slot < inputs.size() ? inputs[slot] : outputs[slot - inputs.size()];
}

// Depends only on the format and the shape in info, so it must be called again after either
// changes.
size_t stream_frame_size(const hailo_vstream_info_t &info)
{
    if (is_nms_order(info.format.order)) {
        return HailoRTCommon::get_nms_host_frame_size(info.nms_shape, info.format);
    }
    size_t element = 1;
    if (info.format.type == HAILO_FORMAT_TYPE_UINT16) {
        element = 2;
    } else if (info.format.type == HAILO_FORMAT_TYPE_FLOAT32) {
        element = 4;
    }
    // Widening before the multiplication matters: 65536 x 65536 would wrap to 0 in 32 bits.
    size_t row = size_t{info.shape.width} * info.shape.features;
    if (info.format.order == HAILO_FORMAT_ORDER_RGB4) {
        // Rounds up to a multiple of four elements: width 5 with 3 features gives 15, and (15 + 3)
        // / 4 * 4 is 16. A row of 16 stays 16.
        row = (row + 3) / 4 * 4;
    }
    return size_t{info.shape.height} * row * element;
}

namespace {

// A model file's common header and the shortest version header after it: the vendor's runtime
// cannot read a file shorter than these, whatever it holds.
constexpr size_t shortest_model_file = 28;

// HAILO_OPEN_FILE_FAILURE when the path cannot be opened, HAILO_FILE_OPERATION_FAILURE when it is
// not a regular file (a FIFO, a directory, a device) or cannot be read. Opened without blocking,
// so that a FIFO put in the file's place is refused rather than waited on.
hailo_status read_file(const std::string &path, std::string &text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == EISDIR ? HAILO_FILE_OPERATION_FAILURE : HAILO_OPEN_FILE_FAILURE;
    }
    struct stat status {};
    hailo_status result = HAILO_SUCCESS;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        result = HAILO_FILE_OPERATION_FAILURE;
    }
    char chunk[1 << 16];
    while (result == HAILO_SUCCESS) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            text.append(chunk, static_cast<size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            result = HAILO_FILE_OPERATION_FAILURE;
        }
    }
    ::close(fd);
    return result;
}

}  // namespace

Expected<ModelFile> parse_model_text(const std::string &text, const std::string &path)
{
    try {
        return parse(text, path);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "hailort: %s is not a valid model description: %s\n", path.c_str(), error.what());
        return make_unexpected(HAILO_INVALID_HEF);
    }
}

Expected<ModelFile> load_model_file(const std::string &path)
{
    std::string text;
    if (const hailo_status status = read_file(path, text); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    if (text.size() < shortest_model_file) {
        return make_unexpected(HAILO_FILE_OPERATION_FAILURE);
    }
    return parse_model_text(text, path);
}

}  // namespace hailort::sim_internal
