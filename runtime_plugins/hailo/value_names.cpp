// The names the plug-in gives the runtime's values in its messages and reports.
#include <iterator>
#include <string>

#include <hailo/hailort.hpp>

#include "hailo_architectures.h"
#include "hailo_runtime_agent_internal.h"
#include "hailo_status_names_check.h"

namespace ZM {

// Turns numeric values of the runtime (statuses, device architectures, format types and orders)
// into text for messages. Statuses go through a table indexed by their number, which compile-time
// checks tie to the runtime header; with_status builds on that lookup, so a status without a name
// leaves a gap in the message rather than raising an error. Architectures and format orders are
// passed on to other name functions, while format types are named by a switch here.
std::string enum_to_str(hailo_status status) {
    // A status is found by its position, so a name inserted, dropped or moved shifts what later
    // statuses are called: HAILO_TIMEOUT is 4, the fifth entry. It is constexpr because the
    // static_asserts below read it at compile time.
    static constexpr const char* names[] = {
        "HAILO_SUCCESS",
        "HAILO_UNINITIALIZED",
        "HAILO_INVALID_ARGUMENT",
        "HAILO_OUT_OF_HOST_MEMORY",
        "HAILO_TIMEOUT",
        "HAILO_INSUFFICIENT_BUFFER",
        "HAILO_INVALID_OPERATION",
        "HAILO_NOT_IMPLEMENTED",
        "HAILO_INTERNAL_FAILURE",
        "HAILO_DATA_ALIGNMENT_FAILURE",
        "HAILO_CHUNK_TOO_LARGE",
        "HAILO_INVALID_LOGGER_LEVEL",
        "HAILO_CLOSE_FAILURE",
        "HAILO_OPEN_FILE_FAILURE",
        "HAILO_FILE_OPERATION_FAILURE",
        "HAILO_UNSUPPORTED_CONTROL_PROTOCOL_VERSION",
        "HAILO_UNSUPPORTED_FW_VERSION",
        "HAILO_INVALID_CONTROL_RESPONSE",
        "HAILO_FW_CONTROL_FAILURE",
        "HAILO_ETH_FAILURE",
        "HAILO_ETH_INTERFACE_NOT_FOUND",
        "HAILO_ETH_RECV_FAILURE",
        "HAILO_ETH_SEND_FAILURE",
        "HAILO_INVALID_FIRMWARE",
        "HAILO_INVALID_CONTEXT_COUNT",
        "HAILO_INVALID_FRAME",
        "HAILO_INVALID_HEF",
        "HAILO_PCIE_NOT_SUPPORTED_ON_PLATFORM",
        "HAILO_INTERRUPTED_BY_SIGNAL",
        "HAILO_START_VDMA_CHANNEL_FAIL",
        "HAILO_SYNC_VDMA_BUFFER_FAIL",
        "HAILO_STOP_VDMA_CHANNEL_FAIL",
        "HAILO_CLOSE_VDMA_CHANNEL_FAIL",
        "HAILO_ATR_TABLES_CONF_VALIDATION_FAIL",
        "HAILO_EVENT_CREATE_FAIL",
        "HAILO_READ_EVENT_FAIL",
        "HAILO_DRIVER_FAIL",
        "HAILO_INVALID_FIRMWARE_MAGIC",
        "HAILO_INVALID_FIRMWARE_CODE_SIZE",
        "HAILO_INVALID_KEY_CERTIFICATE_SIZE",
        "HAILO_INVALID_CONTENT_CERTIFICATE_SIZE",
        "HAILO_MISMATCHING_FIRMWARE_BUFFER_SIZES",
        "HAILO_INVALID_FIRMWARE_CPU_ID",
        "HAILO_CONTROL_RESPONSE_MD5_MISMATCH",
        "HAILO_GET_CONTROL_RESPONSE_FAIL",
        "HAILO_GET_D2H_EVENT_MESSAGE_FAIL",
        "HAILO_MUTEX_INIT_FAIL",
        "HAILO_OUT_OF_DESCRIPTORS",
        "HAILO_UNSUPPORTED_OPCODE",
        "HAILO_USER_MODE_RATE_LIMITER_NOT_SUPPORTED",
        "HAILO_RATE_LIMIT_MAXIMUM_BANDWIDTH_EXCEEDED",
        "HAILO_ANSI_TO_UTF16_CONVERSION_FAILED",
        "HAILO_UTF16_TO_ANSI_CONVERSION_FAILED",
        "HAILO_UNEXPECTED_INTERFACE_INFO_FAILURE",
        "HAILO_UNEXPECTED_ARP_TABLE_FAILURE",
        "HAILO_MAC_ADDRESS_NOT_FOUND",
        "HAILO_NO_IPV4_INTERFACES_FOUND",
        "HAILO_SHUTDOWN_EVENT_SIGNALED",
        "HAILO_THREAD_ALREADY_ACTIVATED",
        "HAILO_THREAD_NOT_ACTIVATED",
        "HAILO_THREAD_NOT_JOINABLE",
        "HAILO_NOT_FOUND",
        "HAILO_COMMUNICATION_CLOSED",
        "HAILO_STREAM_ABORT",
        "HAILO_PCIE_DRIVER_NOT_INSTALLED",
        "HAILO_NOT_AVAILABLE",
        "HAILO_TRAFFIC_CONTROL_FAILURE",
        "HAILO_INVALID_SECOND_STAGE",
        "HAILO_INVALID_PIPELINE",
        "HAILO_NETWORK_GROUP_NOT_ACTIVATED",
        "HAILO_VSTREAM_PIPELINE_NOT_ACTIVATED",
        "HAILO_OUT_OF_FW_MEMORY",
        "HAILO_STREAM_NOT_ACTIVATED",
        "HAILO_DEVICE_IN_USE",
        "HAILO_OUT_OF_PHYSICAL_DEVICES",
        "HAILO_INVALID_DEVICE_ARCHITECTURE",
        "HAILO_INVALID_DRIVER_VERSION",
        "HAILO_RPC_FAILED",
        "HAILO_INVALID_SERVICE_VERSION",
        "HAILO_NOT_SUPPORTED",
        "HAILO_NMS_BURST_INVALID_DATA",
        "HAILO_OUT_OF_HOST_CMA_MEMORY",
        "HAILO_QUEUE_IS_FULL",
        "HAILO_DMA_MAPPING_ALREADY_EXISTS",
        "HAILO_CANT_MEET_BUFFER_REQUIREMENTS",
        "HAILO_STATUS_COUNT",
    };
    // The 86 here and the bound in the return below belong together: a longer table needs both
    // changed.
    static_assert(std::size(names) == 86, "one name per status 0..85");
    // The right count would still pass with two names swapped, hence this check of the names
    // themselves.
    static_assert(hailo_status_check::names_follow_runtime(names, std::size(names)),
                  "the names follow the runtime header's own list of statuses");
    // Unsigned, so a negative value becomes a large index and the one upper bound rejects it too.
    const auto index = static_cast<uint32_t>(status);
    // 85 gives the last name, HAILO_STATUS_COUNT; 86 and above give an empty string.
    return index < 86 ? names[index] : std::string();
}

// The hailo_arch:: qualifier is needed: without it the call would find this function itself and
// recurse.
const char* architecture_name(uint32_t architecture) {
    return hailo_arch::architecture_name(architecture);
}

// "<what>, status = <name><end>", the form of most runtime failure messages.
std::string with_status(const std::string& what, hailo_status status, const char* end) {
    // `end` is appended as a C string, so it must not be null; "" adds nothing.
    return what + ", status = " + enum_to_str(status) + end;
}

// Returns string literals, which callers may keep and must not free.
const char* format_type_name(hailo_format_type_t type) {
    switch (type) {
        case HAILO_FORMAT_TYPE_AUTO: return "AUTO";
        case HAILO_FORMAT_TYPE_UINT8: return "UINT8";
        case HAILO_FORMAT_TYPE_UINT16: return "UINT16";
        case HAILO_FORMAT_TYPE_FLOAT32: return "FLOAT32";
        // A type outside the four above still gives printable text, so callers need no null check.
        default: return "Nan";
    }
}

std::string format_order_name(hailo_format_order_t order) {
    return hailort::HailoRTCommon::get_format_order_str(order);
}

}  // namespace ZM
