// Model files read on their own: their network groups and the descriptions of their streams.
#include "runtime.hpp"
#include "states.hpp"

#include <hailo/hef.hpp>

#include <algorithm>

namespace hailort {

using sim_internal::HefContent;
using sim_internal::ModelDescription;
using sim_internal::ModelFile;
using sim_internal::Operation;
using sim_internal::Runtime;
using sim_internal::StreamDescription;

namespace sim_internal {
namespace {

// Hosts see no quantisation flag: the runtime hands them the stream's values as it converts them.
hailo_vstream_info_t as_reported(hailo_vstream_info_t info)
{
    // The parameter is a copy, so the stored description keeps its flag.
    info.format.flags = static_cast<hailo_format_flags_t>(info.format.flags & ~HAILO_FORMAT_FLAGS_QUANTIZED);
    return info;
}

// Finds a group by its own name or its network's, the first match in file order winning; an empty
// name means the first group. REQUIRES: `groups` is not empty, since front() is taken unchecked.
Expected<const ModelDescription *> group_named(const ModelFile &groups, const std::string &name)
{
    if (name.empty()) {
        return groups.front().get();
    }
    const auto named = std::find_if(groups.begin(), groups.end(), [&](const auto &group) {
        return group->network_group == name || group->network == name;
    });
    if (named == groups.end()) {
        return make_unexpected(HAILO_NOT_FOUND);
    }
    return named->get();
}

// Answers both public getters, with the direction choosing the streams as well as the operation
// whose injected fault applies.
Expected<std::vector<hailo_vstream_info_t>> stream_infos(const ModelFile &groups, hailo_stream_direction_t direction,
                                                         const std::string &name)
{
    const Operation operation =
        direction == HAILO_H2D_STREAM ? Operation::input_vstream_infos : Operation::output_vstream_infos;
    // The fault is looked up on the first group, whichever group `name` means, and before the name
    // is resolved: an injected fault therefore hides HAILO_NOT_FOUND.
    if (const hailo_status fault = Runtime::instance().model_fault(*groups.front(), operation); fault != HAILO_SUCCESS) {
        return make_unexpected(fault);
    }
    auto group = group_named(groups, name);
    if (!group) {
        return make_unexpected(group.status());
    }
    const std::vector<StreamDescription> &streams =
        direction == HAILO_H2D_STREAM ? group.value()->inputs : group.value()->outputs;
    std::vector<hailo_vstream_info_t> infos;
    infos.reserve(streams.size());
    for (const auto &stream : streams) {
        infos.push_back(as_reported(stream.info));
    }
    return infos;
}

// Common end of both create() overloads: a failed load keeps its status, and a loaded file is
// moved into content that the Hef shares.
Expected<Hef> hef_of(Expected<ModelFile> file)
{
    if (!file) {
        return make_unexpected(file.status());
    }
    return Access::hef(std::make_shared<HefContent>(HefContent{file.release()}));
}

}  // namespace
}  // namespace sim_internal

Hef::Hef(std::shared_ptr<const HefContent> content) : m_content(std::move(content)) {}

Hef::~Hef() = default;

Hef::Hef(Hef &&other) = default;

Hef &Hef::operator=(Hef &&other) = default;

Expected<Hef> Hef::create(const std::string &hef_path)
{
    return sim_internal::hef_of(sim_internal::load_model_file(hef_path));
}

Expected<Hef> Hef::create(const MemoryView &hef_buffer)
{
    // Checked first because a string must not be built from a null pointer. A non-null buffer of
    // size 0 goes on to the parser as empty text.
    if (hef_buffer.data() == nullptr) {
        return make_unexpected(HAILO_INVALID_HEF);
    }
    // The length is given explicitly, so the buffer needs no terminating null and a zero byte
    // inside it does not cut the text short.
    const std::string text(reinterpret_cast<const char *>(hef_buffer.data()), hef_buffer.size());
    return sim_internal::hef_of(sim_internal::parse_model_text(text, "the model description in memory"));
}

Expected<std::vector<hailo_vstream_info_t>> Hef::get_input_vstream_infos(const std::string &name) const
{
    return sim_internal::stream_infos(m_content->groups, HAILO_H2D_STREAM, name);
}

Expected<std::vector<hailo_vstream_info_t>> Hef::get_output_vstream_infos(const std::string &name) const
{
    return sim_internal::stream_infos(m_content->groups, HAILO_D2H_STREAM, name);
}

// Gives one name per group in file order, without removing duplicates; each can be passed to the
// stream getters, which give a repeated name's first group.
std::vector<std::string> Hef::get_network_groups_names() const
{
    std::vector<std::string> names;
    for (const auto &group : m_content->groups) {
        names.push_back(group->network_group);
    }
    return names;
}

}  // namespace hailort
