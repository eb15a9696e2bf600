// A buffer mapped for the devices' transfers for as long as the object lives.
#ifndef HAILO_DMA_MAPPED_BUFFER_HPP_
#define HAILO_DMA_MAPPED_BUFFER_HPP_

#include "hailo/device.hpp"
#include "hailo/expected.hpp"
#include "hailo/hailort.h"
#include "hailo/vdevice.hpp"

#include <cstddef>
#include <memory>

namespace hailort {

// REQUIRES: the device or virtual device outlives the mapping, and the buffer outlives both.
class HAILORTAPI HAILO_SIM_ABI DmaMappedBuffer final {
public:
    static Expected<DmaMappedBuffer> create(VDevice &vdevice, void *user_address, size_t size,
                                            hailo_dma_buffer_direction_t direction);
    static Expected<DmaMappedBuffer> create(Device &device, void *user_address, size_t size,
                                            hailo_dma_buffer_direction_t direction);
    // Unmaps the buffer.
    ~DmaMappedBuffer();
    DmaMappedBuffer(const DmaMappedBuffer &) = delete;
    DmaMappedBuffer &operator=(const DmaMappedBuffer &) = delete;
    DmaMappedBuffer(DmaMappedBuffer &&other) noexcept;
    DmaMappedBuffer &operator=(DmaMappedBuffer &&other) noexcept;

private:
    class Impl;
    explicit DmaMappedBuffer(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
};

}  // namespace hailort

#endif  // HAILO_DMA_MAPPED_BUFFER_HPP_
