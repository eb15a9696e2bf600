// Strict reading of the stand-in's JSON files: unknown keys and wrong types are errors, so a
// misspelt fault or field never passes silently.
#pragma once

#include <hailo/hailort.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>
#include <stdexcept>
#include <string>

namespace hailort::sim_internal {

using json = nlohmann::json;

// A file that does not follow its format; what() names the offending place.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// REQUIRES: `where` names the object for messages, e.g. "devices[1]".
void require_object(const json &value, const std::string &where);
void require_only_keys(const json &object, const std::string &where, const std::vector<const char *> &keys);
// Checks "format" and that "version" is 1 to newest_version; returns the version.
int require_format_header(const json &document, const char *format_name, int newest_version);

std::string read_string(const json &object, const char *key, const std::string &where);
std::string read_string_or(const json &object, const char *key, const std::string &where, const std::string &fallback);
uint64_t read_uint(const json &object, const char *key, const std::string &where, uint64_t max);
uint64_t read_uint_or(const json &object, const char *key, const std::string &where, uint64_t max, uint64_t fallback);
bool read_bool_or(const json &object, const char *key, const std::string &where, bool fallback);
float read_float_or(const json &object, const char *key, const std::string &where, float fallback);

// A status given by its name ("HAILO_TIMEOUT") or its number.
hailo_status read_status(const json &value, const std::string &where);

}  // namespace hailort::sim_internal
