// The description of a compiled model: its input and output streams.
#ifndef HAILO_HEF_HPP_
#define HAILO_HEF_HPP_

#include "hailo/expected.hpp"
#include "hailo/hailort.h"

#include <memory>
#include <string>
#include <vector>

namespace hailort {

namespace sim_internal {
struct ModelDescription;
struct Access;
}  // namespace sim_internal

class HAILORTAPI HAILO_SIM_ABI Hef final {
public:
    // The model file's description, read without a device: its first network group. A missing
    // or unreadable file is HAILO_OPEN_FILE_FAILURE, one that is no valid model HAILO_INVALID_HEF.
    static Expected<Hef> create(const std::string &hef_path);

    // An empty name, the network group's name or the network's name select the whole model.
    Expected<std::vector<hailo_vstream_info_t>> get_input_vstream_infos(const std::string &name = "") const;
    Expected<std::vector<hailo_vstream_info_t>> get_output_vstream_infos(const std::string &name = "") const;

private:
    friend struct sim_internal::Access;
    explicit Hef(std::shared_ptr<const sim_internal::ModelDescription> description);

    std::shared_ptr<const sim_internal::ModelDescription> m_description;
};

}  // namespace hailort

#endif  // HAILO_HEF_HPP_
