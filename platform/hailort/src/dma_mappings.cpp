// DMA mappings and the handle that holds one.
#include "dma_mappings.hpp"

#include <hailo/dma_mapped_buffer.hpp>

#include <functional>

namespace hailort {

namespace sim_internal {

hailo_status DmaMappings::map(void *address, size_t size, hailo_dma_buffer_direction_t direction)
{
    // The direction is compared as a range because a C caller can pass a number that is no
    // enumerator.
    if (address == nullptr || size == 0 || direction < HAILO_DMA_BUFFER_DIRECTION_H2D ||
        direction > HAILO_DMA_BUFFER_DIRECTION_BOTH) {
        return HAILO_INVALID_ARGUMENT;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // The key is the start address with the direction; the size is not kept. Mapping one address
    // as H2D and then as BOTH makes two entries, while a second H2D is refused even with another
    // size.
    return m_mapped.emplace(address, direction).second ? HAILO_SUCCESS : HAILO_DMA_MAPPING_ALREADY_EXISTS;
}

// The size is ignored, but the direction must be the one given to map(). Unmapping the same pair
// twice gives HAILO_NOT_FOUND the second time.
hailo_status DmaMappings::unmap(void *address, size_t, hailo_dma_buffer_direction_t direction)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mapped.erase({address, direction}) == 1 ? HAILO_SUCCESS : HAILO_NOT_FOUND;
}

}  // namespace sim_internal

// Ties one mapping to one object: the stored function runs in the destructor, and copying is
// deleted so that it cannot run twice.
class DmaMappedBuffer::Impl final {
public:
    explicit Impl(std::function<void()> unmap) : m_unmap(std::move(unmap)) {}
    ~Impl() { m_unmap(); }
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;

private:
    std::function<void()> m_unmap;
};

DmaMappedBuffer::DmaMappedBuffer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
DmaMappedBuffer::~DmaMappedBuffer() = default;

// The source is left without an Impl, so its destructor unmaps nothing.
DmaMappedBuffer::DmaMappedBuffer(DmaMappedBuffer &&other) noexcept = default;

// A mapping this handle already held is unmapped as the new one replaces it.
DmaMappedBuffer &DmaMappedBuffer::operator=(DmaMappedBuffer &&other) noexcept = default;

Expected<DmaMappedBuffer> DmaMappedBuffer::create(VDevice &vdevice, void *user_address, size_t size,
                                                  hailo_dma_buffer_direction_t direction)
{
    // Maps before any handle exists, so a failed mapping is never unmapped.
    if (const hailo_status status = vdevice.dma_map(user_address, size, direction); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    // The virtual device is captured by reference and must outlive the handle. The status of the
    // unmapping is dropped, as a destructor has nobody to return it to.
    return DmaMappedBuffer(std::make_unique<Impl>(
        [&vdevice, user_address, size, direction] { vdevice.dma_unmap(user_address, size, direction); }));
}

Expected<DmaMappedBuffer> DmaMappedBuffer::create(Device &device, void *user_address, size_t size,
                                                  hailo_dma_buffer_direction_t direction)
{
    if (const hailo_status status = device.dma_map(user_address, size, direction); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    return DmaMappedBuffer(std::make_unique<Impl>(
        [&device, user_address, size, direction] { device.dma_unmap(user_address, size, direction); }));
}

}  // namespace hailort
