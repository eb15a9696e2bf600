// The description of a compiled model: its network groups and their input and output streams.
#ifndef HAILO_HEF_HPP_
#define HAILO_HEF_HPP_

#include "hailo/buffer.hpp"
#include "hailo/expected.hpp"
#include "hailo/hailort.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hailort {

namespace sim_internal {
struct HefContent;
struct Access;
}  // namespace sim_internal

class HAILORTAPI HAILO_SIM_ABI Hef final {
public:
    // HAILO_OPEN_FILE_FAILURE for a path that cannot be opened; HAILO_FILE_OPERATION_FAILURE for
    // one too short to hold a model file's header or that is not a regular file;
    // HAILO_INVALID_HEF for the rest that are not model descriptions.
    static Expected<Hef> create(const std::string &hef_path);
    // A model description held in memory; HAILO_INVALID_HEF unless it is a valid one.
    static Expected<Hef> create(const MemoryView &hef_buffer);

    ~Hef();
    Hef(Hef &&other);
    Hef &operator=(Hef &&other);
    Hef(const Hef &) = delete;
    Hef &operator=(const Hef &) = delete;

    // An empty name selects the first network group; a network group's name or its network's
    // name select that group.
    Expected<std::vector<hailo_vstream_info_t>> get_input_vstream_infos(const std::string &name = "") const;
    Expected<std::vector<hailo_vstream_info_t>> get_output_vstream_infos(const std::string &name = "") const;
    std::vector<std::string> get_network_groups_names() const;

private:
    friend struct sim_internal::Access;
    explicit Hef(std::shared_ptr<const sim_internal::HefContent> content);

    std::shared_ptr<const sim_internal::HefContent> m_content;
};

}  // namespace hailort

#endif  // HAILO_HEF_HPP_
