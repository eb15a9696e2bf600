// The buffers a device or virtual device holds mapped for its transfers.
#pragma once

#include <hailo/hailort.h>

#include <cstddef>
#include <mutex>
#include <set>
#include <utility>

namespace hailort::sim_internal {

class DmaMappings final {
public:
    // HAILO_INVALID_ARGUMENT for a null address or size 0; HAILO_DMA_MAPPING_ALREADY_EXISTS when
    // the address is mapped in that direction already.
    hailo_status map(void *address, size_t size, hailo_dma_buffer_direction_t direction);
    // HAILO_NOT_FOUND unless the address is mapped in that direction.
    hailo_status unmap(void *address, size_t size, hailo_dma_buffer_direction_t direction);

private:
    std::mutex m_mutex;
    std::set<std::pair<void *, hailo_dma_buffer_direction_t>> m_mapped;  // guarded by m_mutex
};

}  // namespace hailort::sim_internal
