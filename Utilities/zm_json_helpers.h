#pragma once

// Reading single model parameters from the parameter document. A parameter is addressed by
// section, index and key: {"DEVICE": [{"DeviceType": "HAILO8"}]} holds "HAILO8" at section
// "DEVICE", index 0, key "DeviceType"; an empty section addresses the key in the top-level object.

#include "zm_error_handling.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <type_traits>

namespace ZM {

using json = nlohmann::json;

namespace detail {

// The value at the address, or null when any step of the path is missing or of another kind.
inline const json* jsonFindParameter(const json& document, const std::string& section, int index,
                                     const std::string& key) {
    if (!document.is_object()) {
        return nullptr;
    }
    const json* holder = &document;
    if (!section.empty()) {
        const auto entries = document.find(section);
        // Converted to unsigned, a negative index is past every end.
        const auto position = static_cast<size_t>(index);
        if (entries == document.end() || !entries->is_array() || position >= entries->size() ||
            !(*entries)[position].is_object()) {
            return nullptr;
        }
        holder = &(*entries)[position];
    }
    const auto value = holder->find(key);
    return value == holder->end() ? nullptr : &*value;
}

}  // namespace detail

// The parameter's value; its absence is reported (ZM_INCORRECT_PARAMETER) and thrown as
// ZMException. A present value of another JSON kind throws the JSON library's type_error.
template <typename T>
T jsonGetMandatoryValue(const json& document, const std::string& section, int index,
                        const std::string& key) {
    if (const json* value = detail::jsonFindParameter(document, section, index, key)) {
        return value->get<T>();
    }
    std::string message = "Incorrect JSON configuration: parameter '" + key + "'";
    if (!section.empty()) {
        message += " in section '" + section + "[ " + std::to_string(index) + " ]'";
    }
    message += " is missing";
    ZM_REPORT_ERROR(ERROR, ZM_INCORRECT_PARAMETER, message);
}

// The parameter's value, or `defaultValue` when it is absent. T is always given explicitly.
template <typename T>
T jsonGetOptionalValue(const json& document, const std::string& section, int index,
                       const std::string& key, const std::common_type_t<T>& defaultValue) {
    if (const json* value = detail::jsonFindParameter(document, section, index, key)) {
        return value->get<T>();
    }
    return defaultValue;
}

// Read access to the model parameters this plug-in knows by name. Its only parameter is the
// placeholder None, which never exists.
class ModelParamsReadAccess {
public:
    bool None_exist(size_t /*index*/) const { return false; }

    template <typename T>
    T None_get(size_t /*index*/) const {
        return T{};
    }
};

}  // namespace ZM
