// Compiled with -O3: the byte sums below are the only per-byte work of a frame and must vectorise.
#include "output_rule.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace hailort::sim_internal {

namespace {

constexpr uint64_t golden = 0x9E3779B97F4A7C15ull;

uint64_t mix(uint64_t x)
{
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

// Value number k of output o: cheap, independent per element.
uint64_t value_at(uint64_t output_seed, uint64_t k)
{
    uint64_t x = output_seed + (k + 1) * golden;
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93ull;
    x ^= x >> 32;
    return x;
}

// The weighted byte sum, sum of (j + 1) * byte[j], is taken block by block as
// (base + 1) * block sum + sum of k * byte[base + k]: with k below 256 the products fit 16-bit
// lanes, which vectorises without 32-bit multiplies.
constexpr size_t block = 256;

struct BlockSums {
    uint32_t sum;
    uint32_t weighted;
};

const std::array<int16_t, block> offsets = [] {
    std::array<int16_t, block> values{};
    for (size_t k = 0; k < block; ++k) {
        values[k] = static_cast<int16_t>(k);
    }
    return values;
}();

BlockSums block_sums(const uint8_t *bytes, size_t count)
{
    int32_t sum = 0;
    int32_t weighted = 0;
    for (size_t k = 0; k < count; ++k) {
        sum += bytes[k];
        weighted += offsets[k] * static_cast<int16_t>(bytes[k]);
    }
    return {static_cast<uint32_t>(sum), static_cast<uint32_t>(weighted)};
}

float unit_float(uint64_t v) { return static_cast<float>(v & 0xFFFF) / 65536.0f; }

void write_dense(const StreamDescription &stream, uint64_t seed, uint8_t *data)
{
    const size_t size = stream.frame_size;
    switch (stream.info.format.type) {
    case HAILO_FORMAT_TYPE_UINT16:
        for (size_t k = 0; k < size / 2; ++k) {
            const auto value = static_cast<uint16_t>(value_at(seed, k));
            std::memcpy(data + 2 * k, &value, 2);
        }
        break;
    case HAILO_FORMAT_TYPE_FLOAT32:
        for (size_t k = 0; k < size / 4; ++k) {
            const float value = unit_float(value_at(seed, k));
            std::memcpy(data + 4 * k, &value, 4);
        }
        break;
    default:
        for (size_t k = 0; k < size; ++k) {
            data[k] = static_cast<uint8_t>(value_at(seed, k));
        }
        break;
    }
}

// Classes one after the other: a float count, then that many boxes of (y_min, x_min, y_max,
// x_max, score) with coordinates in [0, 1) and scores in (0, 1]; the rest of the frame is zero.
// A frame whose size wrapped in 32 bits holds the classes that fit whole.
void write_nms(const StreamDescription &stream, uint64_t seed, uint8_t *data)
{
    const hailo_nms_shape_t &shape = stream.info.nms_shape;
    const uint64_t box_choices = std::min<uint64_t>(shape.max_bboxes_per_class, 4) + 1;
    uint64_t k = 0;
    size_t written = 0;
    // The caller's buffer need not be aligned for floats.
    const auto put = [&](float value) {
        std::memcpy(data + written, &value, sizeof value);
        written += sizeof value;
    };
    for (uint32_t c = 0; c < shape.number_of_classes; ++c) {
        const uint64_t boxes = value_at(seed, k++) % box_choices;
        if ((1 + 5 * boxes) * sizeof(float) > stream.frame_size - written) {
            break;
        }
        put(static_cast<float>(boxes));
        for (uint64_t b = 0; b < boxes; ++b) {
            const float y1 = unit_float(value_at(seed, k++));
            const float y2 = unit_float(value_at(seed, k++));
            const float x1 = unit_float(value_at(seed, k++));
            const float x2 = unit_float(value_at(seed, k++));
            put(std::min(y1, y2));
            put(std::min(x1, x2));
            put(std::max(y1, y2));
            put(std::max(x1, x2));
            put(static_cast<float>((value_at(seed, k++) & 0xFFFF) + 1) / 65536.0f);
        }
    }
    std::memset(data + written, 0, stream.frame_size - written);
}

}  // namespace

uint64_t frame_digest(const ModelDescription &model, const MemoryView *inputs)
{
    uint64_t digest = golden;
    for (size_t i = 0; i < model.inputs.size(); ++i) {
        const uint8_t *bytes = inputs[i].data();
        const size_t size = inputs[i].size();
        uint32_t sum = 0;
        uint32_t weighted = 0;
        for (size_t base = 0; base < size; base += block) {
            const BlockSums sums = block_sums(bytes + base, std::min(block, size - base));
            sum += sums.sum;
            weighted += static_cast<uint32_t>(base + 1) * sums.sum + sums.weighted;
        }
        digest = mix(digest ^ ((static_cast<uint64_t>(weighted) << 32) | sum));
    }
    return digest;
}

void write_outputs(const ModelDescription &model, uint64_t digest, MemoryView *outputs)
{
    for (size_t o = 0; o < model.outputs.size(); ++o) {
        const StreamDescription &stream = model.outputs[o];
        const uint64_t seed = mix(digest ^ (o + 1));
        if (stream.is_nms) {
            write_nms(stream, seed, outputs[o].data());
        } else {
            write_dense(stream, seed, outputs[o].data());
        }
    }
}

}  // namespace hailort::sim_internal
