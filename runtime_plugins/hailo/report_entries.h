#pragma once

// The JSON the plug-in's descriptions are made of: the entries of the device status report and of
// the model description.

#include <cstddef>
#include <string>

#include <hailo/hailort.hpp>

#include "zm_json_helpers.h"

namespace ZM {

// The text of a report's JSON, with every byte sequence that is not UTF-8 replaced.
std::string report_text(const json& entry);

// A device's entry in the status report: its index in the scan, identifier and identity.
std::string device_entry(size_t index, const std::string& id,
                         const hailo_device_identity_t& identity, const char* architecture);

// The entry of a device whose identity could not be read.
std::string unreadable_device_entry(size_t index, const std::string& id,
                                    const std::string& failure);

// A stream's entry in the model description: its names, format, quantisation, shape and the
// tensor Forward takes or gives for it.
json stream_entry(const hailo_vstream_info_t& info);

}  // namespace ZM
