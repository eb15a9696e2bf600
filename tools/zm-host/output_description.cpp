// Describes an output tensor and ranks its best classes, dequantised.
#include "output_description.h"

#include <algorithm>
#include <numeric>
#include <type_traits>

namespace zm_host {

namespace {

// Turns an output tensor into what the summary shows: its metadata is copied, and a score vector
// also gets its best classes. describe_output decides whether to rank at all; top_classes then has
// the elements widened to double here, dequantises them and sorts their indices. The tensor's data
// must hold linear_size elements of its type, and describe_output rules out null data before this
// read.
std::vector<double> read_values(const ZM::BasicTensor& tensor) {
    std::vector<double> values;
    ZM::detail::visit_native_type(tensor.type(), [&](auto* tag) {
        const auto* first = static_cast<const std::remove_pointer_t<decltype(tag)>*>(tensor.data);
        values.assign(first, first + tensor.linear_size);
    });
    return values;
}

// Class scores: one row of at least two values in the last dimension, every other dimension 1,
// as in [1, 1000] or [1, 1, 1, 1000]; a [1, 4, 1] map is no classifier.
bool is_score_vector(const std::vector<size_t>& shape) {
    // The empty test comes first because back() and end() - 1 both need an element.
    return !shape.empty() && shape.back() > 1 &&
           std::all_of(shape.begin(), shape.end() - 1, [](size_t d) { return d == 1; });
}

std::vector<ClassScore> top_classes(const ZM::BasicTensor& tensor, size_t top_count) {
    std::vector<double> values = read_values(tensor);
    const auto& scales = tensor.quant_params.scales;
    // The first scale applies to the whole row. Without one the values stay as they are; with
    // scale 0.5 and zero point 128, a raw 130 becomes 1.0.
    const double scale = scales.empty() ? 1.0 : scales.front().scale;
    const double zero_point = scales.empty() ? 0.0 : static_cast<double>(scales.front().zero_point);
    for (double& value : values) {
        value = (value - zero_point) * scale;
    }

    std::vector<size_t> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    // partial_sort needs its middle within the range: three values with a top_count of 5 list
    // three classes.
    const size_t count = std::min(top_count, order.size());
    // Sorting indices instead of values keeps the class number of each score.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count),
                      order.end(), [&](size_t a, size_t b) {
                          return values[a] > values[b] || (values[a] == values[b] && a < b);
                      });

    std::vector<ClassScore> best;
    for (size_t i = 0; i < count; ++i) {
        best.push_back(ClassScore{order[i], values[order[i]]});
    }
    return best;
}

}  // namespace

OutputDescription describe_output(const ZM::BasicTensor& tensor, bool may_be_classifier,
                                  size_t top_count) {
    OutputDescription description;
    description.id = tensor.id;
    description.name = tensor.name;
    description.type = tensor.type();
    description.shape = tensor.shape;
    description.quant_params = tensor.quant_params;
    if (may_be_classifier && tensor.data != nullptr && is_score_vector(tensor.shape)) {
        description.top_classes = top_classes(tensor, top_count);
    }
    return description;
}

}  // namespace zm_host
