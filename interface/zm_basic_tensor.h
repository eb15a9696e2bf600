#pragma once

#include "zm_requires_cxx17.h"

// The tensor record exchanged with the host in both directions. Its members, their order and
// their types are shared with code compiled elsewhere, so the layout is pinned by the assertions
// at the end of this file. Everything here is inline: a host includes it without linking us.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

// Element types; the numbering is shared with the host and is not ordered by size.
enum ZMType : int32_t {
    ZM_FLT = 0,
    ZM_UINT8 = 1,
    ZM_INT8 = 2,
    ZM_UINT16 = 3,
    ZM_INT16 = 4,
    ZM_INT32 = 5,
    ZM_INT64 = 6,
    ZM_DBL = 7,
    ZM_UINT32 = 8,
    ZM_UINT64 = 9,
    ZM_UNDEFINED = 10,
};

// The enumerator's own spelling, for messages; empty for a value outside the enumeration.
inline const char* ZMType2str(ZMType type) {
    static const char* const names[] = {"ZM_FLT",    "ZM_UINT8",  "ZM_INT8",     "ZM_UINT16",
                                        "ZM_INT16",  "ZM_INT32",  "ZM_INT64",    "ZM_DBL",
                                        "ZM_UINT32", "ZM_UINT64", "ZM_UNDEFINED"};
    const auto index = static_cast<uint32_t>(type);
    return index < sizeof(names) / sizeof(names[0]) ? names[index] : "";
}

namespace ZM {

namespace detail {

// Calls f with a null pointer of the native element type of `type`; returns false (and does not
// call f) for ZM_UNDEFINED and for values outside the enumeration.
template <typename F>
inline bool visit_native_type(ZMType type, F&& f) {
    switch (type) {
        case ZM_FLT: f(static_cast<float*>(nullptr)); return true;
        case ZM_UINT8: f(static_cast<unsigned char*>(nullptr)); return true;
        case ZM_INT8: f(static_cast<signed char*>(nullptr)); return true;
        case ZM_UINT16: f(static_cast<unsigned short*>(nullptr)); return true;
        case ZM_INT16: f(static_cast<short*>(nullptr)); return true;
        case ZM_INT32: f(static_cast<int*>(nullptr)); return true;
        case ZM_INT64: f(static_cast<long*>(nullptr)); return true;
        case ZM_DBL: f(static_cast<double*>(nullptr)); return true;
        case ZM_UINT32: f(static_cast<unsigned int*>(nullptr)); return true;
        case ZM_UINT64: f(static_cast<unsigned long*>(nullptr)); return true;
        default: return false;
    }
}

}  // namespace detail

struct BasicTensor {
    struct quant_params_t {
        struct scale_t {
            double scale = 1.0;
            int64_t zero_point = 0;
        };
        int32_t axis = -1;
        std::vector<scale_t> scales{scale_t{1.0, 0}};
    };

    using aux_t =
        std::variant<std::monostate, std::string, std::vector<unsigned char>,
                     std::vector<signed char>, std::vector<unsigned short>, std::vector<short>,
                     std::vector<unsigned int>, std::vector<int>, std::vector<unsigned long>,
                     std::vector<long>, std::vector<float>, std::vector<double>>;

    int32_t id = -1;
    std::string name;
    std::vector<size_t> shape;
    quant_params_t quant_params;
    void* data = nullptr;
    bool external = false;  // true: `data` is the caller's memory and is never freed here
    size_t linear_size = 0;
    size_t element_size = 0;
    const std::type_info* element_type = nullptr;
    aux_t aux;

    BasicTensor() = default;

    // Copies are forbidden: an owned buffer is typically a whole frame, and a shallow copy would
    // free it twice. Moves hand the buffer over.
    BasicTensor(const BasicTensor&) = delete;
    BasicTensor& operator=(const BasicTensor&) = delete;

    BasicTensor(BasicTensor&& other) noexcept
        : id(other.id),
          name(std::move(other.name)),
          shape(std::move(other.shape)),
          quant_params(std::move(other.quant_params)),
          data(other.data),
          external(other.external),
          linear_size(other.linear_size),
          element_size(other.element_size),
          element_type(other.element_type),
          aux(std::move(other.aux)) {
        other.forget_after_move();
    }

    BasicTensor& operator=(BasicTensor&& other) noexcept {
        if (this != &other) {
            release_buffer();
            id = other.id;
            name = std::move(other.name);
            shape = std::move(other.shape);
            quant_params = std::move(other.quant_params);
            data = other.data;
            external = other.external;
            linear_size = other.linear_size;
            element_size = other.element_size;
            element_type = other.element_type;
            aux = std::move(other.aux);
            other.forget_after_move();
        }
        return *this;
    }

    ~BasicTensor() { release_buffer(); }

    // A null `data` allocates an owned, zero-filled buffer; a non-null one is referred to.
    // A type outside ZM_FLT..ZM_UINT64 leaves the tensor untouched.
    void alloc(int id_, const std::string& name_, const std::vector<size_t>& shape_, ZMType type,
               const quant_params_t& quant_params_, void* data_) {
        if (!detail::visit_native_type(type, [](auto*) {})) {
            return;
        }
        // What dealloc() does, but the metadata is assigned over the old instead of being reset
        // first: the members keep their storage (a tensor made for every frame then allocates
        // no scale list of its own besides the default one), and arguments that are this
        // tensor's own members stay valid, since assigning a member to itself changes nothing.
        release_buffer();
        external = false;
        element_type = nullptr;
        linear_size = 0;
        element_size = 0;
        id = id_;
        name = name_;
        shape = shape_;
        quant_params.axis = quant_params_.axis;
        quant_params.scales = quant_params_.scales;
        linear_size = 1;
        for (size_t dim : shape) {
            linear_size *= dim;
        }
        detail::visit_native_type(type, [this](auto* tag) {
            using T = std::remove_pointer_t<decltype(tag)>;
            element_size = sizeof(T);
            element_type = &typeid(T);
        });
        if (data_ != nullptr) {
            data = data_;
            external = true;
            return;
        }
        // Value-initialised array: zero-filled. new[] throws std::bad_array_new_length when
        // the element count does not fit the address space.
        detail::visit_native_type(type, [this](auto* tag) {
            using T = std::remove_pointer_t<decltype(tag)>;
            data = new T[linear_size]();
        });
    }

    // Releases an owned buffer and resets everything except `aux`.
    void dealloc() {
        release_buffer();
        name.clear();
        shape.clear();
        quant_params.scales.assign(1, quant_params_t::scale_t{1.0, 0});
        quant_params.axis = -1;
        id = -1;
        data = nullptr;
        external = false;
        element_type = nullptr;
        linear_size = 0;
        element_size = 0;
    }

    ZMType type() const {
        if (element_type == nullptr) {
            return ZM_UNDEFINED;
        }
        static const std::type_info* const natives[] = {
            &typeid(float),          &typeid(unsigned char), &typeid(signed char),
            &typeid(unsigned short), &typeid(short),         &typeid(int),
            &typeid(long),           &typeid(double),        &typeid(unsigned int),
            &typeid(unsigned long)};
        for (size_t i = 0; i < sizeof(natives) / sizeof(natives[0]); ++i) {
            if (*element_type == *natives[i]) {
                return static_cast<ZMType>(i);
            }
        }
        return ZM_UNDEFINED;
    }

private:
    void release_buffer() noexcept {
        if (data == nullptr || external) {
            return;
        }
        // The array was allocated with the native type recorded in element_type.
        detail::visit_native_type(type(),
                                  [this](auto* tag) { delete[] static_cast<decltype(tag)>(data); });
        data = nullptr;
    }

    void forget_after_move() noexcept {
        id = -1;
        name.clear();
        shape.clear();
        quant_params.scales.clear();
        data = nullptr;
        external = false;
        linear_size = 0;
        element_size = 0;
        element_type = nullptr;
    }
};

using BasicTensorVector = std::vector<BasicTensor>;

// The layout shared with the host (x86-64, LP64, libstdc++).
static_assert(sizeof(ZMType) == 4, "ZMType is held in 32 bits");
static_assert(sizeof(long) == 8 && sizeof(unsigned long) == 8, "ZM_INT64/ZM_UINT64 are long");
static_assert(sizeof(BasicTensor::quant_params_t::scale_t) == 16, "scale_t is {double, int64}");
static_assert(sizeof(BasicTensor::quant_params_t) == 32, "quant_params_t is {int32, vector}");
static_assert(std::is_same_v<decltype(BasicTensor::id), int32_t>, "id is a signed 32-bit int");
static_assert(std::is_same_v<decltype(BasicTensor::element_type), const std::type_info*>,
              "element_type is a type identity pointer");
static_assert(std::is_nothrow_move_constructible_v<BasicTensor>,
              "vector growth must move tensors, not copy them");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(BasicTensor, id) == 0, "BasicTensor layout");
static_assert(offsetof(BasicTensor, name) == 8, "BasicTensor layout");
static_assert(offsetof(BasicTensor, shape) == 40, "BasicTensor layout");
static_assert(offsetof(BasicTensor, quant_params) == 64, "BasicTensor layout");
static_assert(offsetof(BasicTensor, data) == 96, "BasicTensor layout");
static_assert(offsetof(BasicTensor, external) == 104, "BasicTensor layout");
static_assert(offsetof(BasicTensor, linear_size) == 112, "BasicTensor layout");
static_assert(offsetof(BasicTensor, element_size) == 120, "BasicTensor layout");
static_assert(offsetof(BasicTensor, element_type) == 128, "BasicTensor layout");
static_assert(offsetof(BasicTensor, aux) == 136, "BasicTensor layout");
static_assert(sizeof(BasicTensor) == 176, "BasicTensor layout");
#pragma GCC diagnostic pop

}  // namespace ZM
