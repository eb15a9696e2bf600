// The copy of an output's bytes into the tensor's buffer, whatever its size and the offsets.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "hailo_runtime_agent_internal.h"

namespace {

TEST(OutputCopy, EveryByteArrivesWhateverSizeAndOffsets) {
    // Sizes around the bounds of the vector loop (2048 and 1 MiB) and around its 32-byte and
    // 128-byte steps; destinations at page lags that take the loop, and at lag 0, which does not.
    const size_t sizes[] = {0,     1,         2047,           2048,
                            2049,  2048 + 31, 2048 + 160,     4096 * 3 + 5,
                            16384, 300000,    (1u << 20) - 1, 1u << 20};
    const size_t offsets[] = {0, 1, 16, 31, 32, 63, 64, 100, 2048, 4095};
    const size_t max_size = 1u << 20;
    const std::shared_ptr<unsigned char> source = ZM::page_aligned_alloc(max_size);
    const std::shared_ptr<unsigned char> target = ZM::page_aligned_alloc(max_size + 8192);
    for (size_t i = 0; i < max_size; ++i) {
        source.get()[i] = static_cast<unsigned char>(i * 7 + i / 4096);
    }
    for (size_t size : sizes) {
        for (size_t offset : offsets) {
            // One page of guard bytes before the destination, so that a write before it shows.
            unsigned char* to = target.get() + 4096 + offset;
            std::memset(target.get(), 0xEE, max_size + 8192);
            ZM::copy_output_bytes(to, source.get(), size);
            ASSERT_EQ(std::memcmp(to, source.get(), size), 0) << size << " at " << offset;
            ASSERT_EQ(to[-1], 0xEE) << "wrote before the start: " << size << " at " << offset;
            ASSERT_EQ(to[size], 0xEE) << "wrote past the end: " << size << " at " << offset;
        }
    }
}

}  // namespace
