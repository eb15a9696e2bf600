#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "hailo_runtime_agent_internal.h"

namespace ZM {

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kVector = 32;

// Stores aligned to 32 bytes on the destination, loads unaligned from the source, four vectors
// a round; the first and the last vector are copied unaligned, overlapping the body.
// REQUIRES: size >= 2 * kVector.
__attribute__((target("avx2"))) void copy_to_aligned_stores(unsigned char* to,
                                                              const unsigned char* from,
                                                              size_t size) {
    const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + size - kVector));
    const size_t skip = kVector - reinterpret_cast<uintptr_t>(to) % kVector;
    unsigned char* out = to + skip;
    const unsigned char* in = from + skip;
    unsigned char* const body_end = to + size - kVector;
    for (; out + 4 * kVector <= body_end; out += 4 * kVector, in += 4 * kVector) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + kVector));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * kVector));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 3 * kVector));
        _mm256_store_si256(reinterpret_cast<__m256i*>(out), a);
        _mm256_store_si256(reinterpret_cast<__m256i*>(out + kVector), b);
        _mm256_store_si256(reinterpret_cast<__m256i*>(out + 2 * kVector), c);
        _mm256_store_si256(reinterpret_cast<__m256i*>(out + 3 * kVector), d);
    }
    for (; out < body_end; out += kVector, in += kVector) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(out),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), head);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(body_end), tail);
}

bool has_avx2() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

}  // namespace

void copy_output_bytes(void* destination, const void* source, size_t size) {
    // glibc copies blocks from a few KiB up to about the L2 cache size with `rep movsb`, which
    // runs up to thirty times slower when the destination does not lie at the source's offset
    // within a page. That is the usual case here: output buffers are page-aligned, and a new[]
    // array lies wherever malloc puts it (one of 128 KiB or more 16 bytes past a page
    // boundary). Those copies take a vector loop with stores aligned on the destination instead.
    // Up to kSmallCopy glibc's own vector code is as fast; from kLargeCopy on its large-copy
    // path is fast whatever the offsets, and a loop would only forgo its streaming stores.
    constexpr size_t kSmallCopy = 2048;
    constexpr size_t kLargeCopy = size_t{1} << 20;
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    const size_t lag = (reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from)) % kPage;
    if (lag == 0 || size <= kSmallCopy || size >= kLargeCopy || !has_avx2()) {
        std::memcpy(to, from, size);
        return;
    }
    copy_to_aligned_stores(to, from, size);
}

void alloc_with_output_bytes(BasicTensor& tensor, int id, const std::string& name,
                             const std::vector<size_t>& shape, ZMType type,
                             const BasicTensor::quant_params_t& quant_params, const void* source,
                             size_t size) {
    detail::visit_native_type(type, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        size_t count = 1;
        for (size_t dimension : shape) {
            count *= dimension;
        }
        // Default-initialised: the copy and the zeros after it write every byte once. A
        // zero-filled array would be written twice, which for outputs of some MiB costs as
        // much as the copy itself.
        std::unique_ptr<T[]> array(new T[count]);
        tensor.alloc(id, name, shape, type, quant_params, array.get());
        tensor.external = false;  // the tensor owns the new[] array of its element type now
        auto* bytes = reinterpret_cast<unsigned char*>(array.release());
        const size_t byte_size = count * sizeof(T);
        const size_t copied = std::min(size, byte_size);
        copy_output_bytes(bytes, source, copied);
        std::memset(bytes + copied, 0, byte_size - copied);
    });
}

}  // namespace ZM
