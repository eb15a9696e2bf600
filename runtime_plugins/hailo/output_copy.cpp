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

__attribute__((target("avx2"))) __m256i load(const unsigned char* from) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}

__attribute__((target("avx2"))) void store_aligned(unsigned char* to, __m256i value) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(to), value);
}

__attribute__((target("avx2"))) void store_unaligned(unsigned char* to, __m256i value) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), value);
}

// Both copies store aligned to 32 bytes on the destination and load unaligned from the source,
// four vectors a round, and copy the first and the last vector unaligned, overlapping the body.
// They differ in direction: a load must not follow closely on a store to the same offset
// within a page, which the processor takes for a dependency and waits for. A destination that
// lies less than half a page past the source is copied from the end, so that its stores land
// behind the loads still to come; one that lies further (or, modulo the page, just before it)
// from the start.
// REQUIRES: size >= 2 * kVector.
__attribute__((target("avx2"))) void copy_forward(unsigned char* to, const unsigned char* from,
                                                  size_t size) {
    const __m256i head = load(from);
    const __m256i tail = load(from + size - kVector);
    const size_t skip = kVector - reinterpret_cast<uintptr_t>(to) % kVector;
    unsigned char* out = to + skip;
    const unsigned char* in = from + skip;
    unsigned char* const body_end = to + size - kVector;
    for (; static_cast<size_t>(body_end - out) >= 4 * kVector;
         out += 4 * kVector, in += 4 * kVector) {
        const __m256i a = load(in);
        const __m256i b = load(in + kVector);
        const __m256i c = load(in + 2 * kVector);
        const __m256i d = load(in + 3 * kVector);
        store_aligned(out, a);
        store_aligned(out + kVector, b);
        store_aligned(out + 2 * kVector, c);
        store_aligned(out + 3 * kVector, d);
    }
    for (; out < body_end; out += kVector, in += kVector) {
        store_aligned(out, load(in));
    }
    store_unaligned(to, head);
    store_unaligned(body_end, tail);
}

// REQUIRES: size >= 2 * kVector.
__attribute__((target("avx2"))) void copy_backward(unsigned char* to, const unsigned char* from,
                                                   size_t size) {
    const __m256i head = load(from);
    const __m256i tail = load(from + size - kVector);
    const size_t cut = reinterpret_cast<uintptr_t>(to + size) % kVector;
    unsigned char* out = to + size - cut;
    const unsigned char* in = from + size - cut;
    unsigned char* const body_begin = to + kVector;
    for (; static_cast<size_t>(out - body_begin) >= 4 * kVector;
         out -= 4 * kVector, in -= 4 * kVector) {
        const __m256i a = load(in - kVector);
        const __m256i b = load(in - 2 * kVector);
        const __m256i c = load(in - 3 * kVector);
        const __m256i d = load(in - 4 * kVector);
        store_aligned(out - kVector, a);
        store_aligned(out - 2 * kVector, b);
        store_aligned(out - 3 * kVector, c);
        store_aligned(out - 4 * kVector, d);
    }
    for (; static_cast<size_t>(out - body_begin) >= kVector; out -= kVector, in -= kVector) {
        store_aligned(out - kVector, load(in - kVector));
    }
    // Less than a vector may be left between the head and the body: the second vector covers it.
    store_unaligned(body_begin, load(from + kVector));
    store_unaligned(to + size - kVector, tail);
    store_unaligned(to, head);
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
    const size_t lag =
        (reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from)) % kPage;
    if (lag == 0 || size <= kSmallCopy || size >= kLargeCopy || !has_avx2()) {
        std::memcpy(to, from, size);
        return;
    }
    if (lag < kPage / 2) {
        copy_backward(to, from, size);
    } else {
        copy_forward(to, from, size);
    }
}

void make_output_tensor(BasicTensor& tensor, int id, const std::string& name,
                        const std::vector<size_t>& shape, ZMType type,
                        const BasicTensor::quant_params_t::scale_t& quantisation,
                        const void* source, size_t size) {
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
        // The members are set as alloc sets them, without its release of an earlier buffer and
        // its copy of a whole scale list: a new tensor has neither a buffer nor more than the
        // one pair its list starts with, so no allocation but the array and the name's and
        // shape's own is made.
        tensor.id = id;
        tensor.name = name;
        tensor.shape = shape;
        tensor.quant_params.axis = -1;
        std::vector<BasicTensor::quant_params_t::scale_t>& scales = tensor.quant_params.scales;
        if (scales.size() == 1) {
            scales.front() = quantisation;
        } else {
            scales.assign(1, quantisation);
        }
        tensor.linear_size = count;
        tensor.element_size = sizeof(T);
        tensor.element_type = &typeid(T);
        tensor.external = false;  // the tensor owns the new[] array of its element type
        auto* bytes = reinterpret_cast<unsigned char*>(array.get());
        tensor.data = array.release();
        const size_t byte_size = count * sizeof(T);
        const size_t copied = std::min(size, byte_size);
        copy_output_bytes(bytes, source, copied);
        if (copied < byte_size) {
            std::memset(bytes + copied, 0, byte_size - copied);
        }
    });
}

}  // namespace ZM
