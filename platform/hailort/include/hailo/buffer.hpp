// A non-owning view of a block of memory.
#ifndef HAILO_BUFFER_HPP_
#define HAILO_BUFFER_HPP_

#include "hailo/expected.hpp"
#include "hailo/hailort.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace hailort {

// Carries a caller's pointer and byte count together; copies share the same bytes, so the memory
// must outlive the views that use it.
class HAILO_SIM_ABI MemoryView final {
public:
    MemoryView() noexcept = default;
    MemoryView(void *data, size_t size) noexcept : m_data(static_cast<uint8_t *>(data)), m_size(size) {}

    uint8_t *data() noexcept { return m_data; }
    const uint8_t *data() const noexcept { return m_data; }
    size_t size() const noexcept { return m_size; }
    // Either half missing is enough: a null pointer with size 16 counts as empty, as does a
    // non-null one with size 0.
    bool empty() const noexcept { return m_data == nullptr || m_size == 0; }

private:
    uint8_t *m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace hailort

#endif  // HAILO_BUFFER_HPP_
