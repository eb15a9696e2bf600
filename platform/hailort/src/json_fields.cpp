/*
 * Reads single fields out of a parsed JSON object and throws FormatError on the first one that
 * breaks its rule. A caller first establishes that the value is an object and holds known keys,
 * then fetches fields by key. The readers share find and field, so a missing key and the place
 * named in a message are handled alike. A fallback stands in only for an absent key; a key that is
 * present with null or another wrong type still throws.
 */
#include "json_fields.hpp"

#include "status_names.hpp"

#include <algorithm>
#include <limits>

namespace hailort::sim_internal {

namespace {

// The pointer refers into the object and is valid only while that object lives unchanged. A value
// that is not an object gives null here, so its fields would be reported as missing.
const json *find(const json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string field(const std::string &where, const char *key) { return where + "." + key; }

}  // namespace

void require_object(const json &value, const std::string &where)
{
    if (!value.is_object()) {
        throw FormatError(where + " must be an object");
    }
}

// Call require_object first: items() also walks arrays, with the indices as keys, and an empty
// array would pass.
void require_only_keys(const json &object, const std::string &where, const std::vector<const char *> &keys)
{
    for (const auto &item : object.items()) {
        const bool known =
            std::any_of(keys.begin(), keys.end(), [&](const char *key) { return item.key() == key; });
        if (!known) {
            throw FormatError(where + " has an unknown key \"" + item.key() + "\"");
        }
    }
}

int require_format_header(const json &document, const char *format_name, int newest_version)
{
    require_object(document, "the document");
    if (read_string(document, "format", "the document") != format_name) {
        throw FormatError(std::string("\"format\" must be \"") + format_name + "\"");
    }
    // The format name is checked before the version, so a file of another kind is reported as
    // such.
    const uint64_t version = read_uint(document, "version", "the document", std::numeric_limits<uint32_t>::max());
    if (version < 1 || version > static_cast<uint64_t>(newest_version)) {
        throw FormatError(newest_version == 1 ? std::string("\"version\" must be 1")
                                              : "\"version\" must be 1 to " + std::to_string(newest_version));
    }
    return static_cast<int>(version);
}

std::string read_string(const json &object, const char *key, const std::string &where)
{
    const json *value = find(object, key);
    if (value == nullptr) {
        throw FormatError(field(where, key) + " is missing");
    }
    if (!value->is_string()) {
        throw FormatError(field(where, key) + " must be a string");
    }
    return value->get<std::string>();
}

std::string read_string_or(const json &object, const char *key, const std::string &where, const std::string &fallback)
{
    return find(object, key) == nullptr ? fallback : read_string(object, key, where);
}

uint64_t read_uint(const json &object, const char *key, const std::string &where, uint64_t max)
{
    const json *value = find(object, key);
    if (value == nullptr) {
        throw FormatError(field(where, key) + " is missing");
    }
    // The type test must come first, because get would convert -1 to a huge number. The maximum is
    // inclusive, and 4.0 is refused because it parses as a float.
    if (!value->is_number_unsigned() || value->get<uint64_t>() > max) {
        throw FormatError(field(where, key) + " must be an integer from 0 to " + std::to_string(max));
    }
    return value->get<uint64_t>();
}

uint64_t read_uint_or(const json &object, const char *key, const std::string &where, uint64_t max, uint64_t fallback)
{
    return find(object, key) == nullptr ? fallback : read_uint(object, key, where, max);
}

bool read_bool_or(const json &object, const char *key, const std::string &where, bool fallback)
{
    const json *value = find(object, key);
    if (value == nullptr) {
        return fallback;
    }
    if (!value->is_boolean()) {
        throw FormatError(field(where, key) + " must be true or false");
    }
    return value->get<bool>();
}

float read_float_or(const json &object, const char *key, const std::string &where, float fallback)
{
    const json *value = find(object, key);
    if (value == nullptr) {
        return fallback;
    }
    // Integers pass too: 1 reads as 1.0f.
    if (!value->is_number()) {
        throw FormatError(field(where, key) + " must be a number");
    }
    return value->get<float>();
}

hailo_status read_status(const json &value, const std::string &where)
{
    if (value.is_string()) {
        if (const auto status = status_from_name(value.get<std::string>())) {
            return *status;
        }
        throw FormatError(where + " names no status: \"" + value.get<std::string>() + "\"");
    }
    // The limit keeps the number within 32 signed bits: 2147483648 falls through to the error. A
    // number need not belong to a named status.
    if (value.is_number_unsigned() && value.get<uint64_t>() <= std::numeric_limits<int32_t>::max()) {
        return static_cast<hailo_status>(value.get<uint64_t>());
    }
    throw FormatError(where + " must be a status name or a non-negative number");
}

}  // namespace hailort::sim_internal
