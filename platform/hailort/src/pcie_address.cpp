/*
 * Converts PCIe addresses between their twelve-character text and their four numeric parts.
 * Parsing settles the length and the separators before it reads a digit, and both directions share
 * one range check, so neither yields an address with a part beyond its field.
 */
#include "pcie_address.hpp"

#include <cstdio>

namespace hailort::sim_internal {

namespace {

constexpr uint32_t max_domain = 0xFFFF;
constexpr uint32_t max_bus = 0xFF;
constexpr uint32_t max_device = 0x1F;
constexpr uint32_t max_function = 0x7;

bool fits(const hailo_pcie_device_info_t &info)
{
    return info.domain <= max_domain && info.bus <= max_bus && info.device <= max_device && info.func <= max_function;
}

// The hexadecimal field of `width` digits at `text`.
bool read_hex(const std::string &text, size_t at, size_t width, uint32_t &value)
{
    value = 0;
    for (size_t i = at; i < at + width; ++i) {
        const char c = text[i];
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
        // Reading "1f" gives 1, then 1 * 16 + 15 = 31. Fields have at most four digits, so the
        // value cannot overflow.
        value = value * 16 + digit;
    }
    return true;
}

}  // namespace

std::optional<hailo_pcie_device_info_t> parse_pcie_address(const std::string &id)
{
    // DDDD:BB:DD.F
    if (id.size() != 12 || id[4] != ':' || id[7] != ':' || id[10] != '.') {
        return std::nullopt;
    }
    hailo_pcie_device_info_t info{};
    // The digit counts alone bound domain and bus, but not device and function: "0000:01:20.0"
    // reads cleanly and is refused by fits, as 0x20 is above 0x1f.
    if (!read_hex(id, 0, 4, info.domain) || !read_hex(id, 5, 2, info.bus) || !read_hex(id, 8, 2, info.device) ||
        !read_hex(id, 11, 1, info.func) || !fits(info)) {
        return std::nullopt;
    }
    return info;
}

std::optional<std::string> pcie_address_text(const hailo_pcie_device_info_t &info)
{
    if (!fits(info)) {
        return std::nullopt;
    }
    // Parts that fit give exactly twelve characters and the terminator. Letters come out in lower
    // case, whatever case was parsed.
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", info.domain, info.bus, info.device, info.func);
    return std::string(text);
}

}  // namespace hailort::sim_internal
