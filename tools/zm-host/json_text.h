// JSON as zm-host prints it: compact, and tolerant of texts that are not UTF-8.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zm_host {

// Texts from devices and trace files need not be valid UTF-8; such bytes become U+FFFD instead
// of failing the whole output.
inline std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zm_host
