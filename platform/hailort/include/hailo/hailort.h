/* C part of the accelerator runtime API: limits, status codes, enumerations, plain structures. */
#ifndef HAILO_HAILORT_H_
#define HAILO_HAILORT_H_

#include <limits.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* What the vendor's header brings in on POSIX systems, so that client code which meets these names
 * through it builds against either. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#if defined(__GNUC__)
#define HAILORTAPI __attribute__((visibility("default")))
#else
#define HAILORTAPI
#endif

/* In C++ every value of the underlying int is a valid enumeration value, as in C: statuses and
 * architectures from outside the known set (a newer device, a future status) stay defined. */
#ifdef __cplusplus
#define HAILO_ENUM_BASE : int
#else
#define HAILO_ENUM_BASE
#endif

/* The stand-in's binary names are its own, so that a program built against it never binds to the
 * vendor's library in a process that has loaded both: C functions carry an assembler label, C++
 * classes and functions an ABI tag that becomes part of their mangled names. The source keeps the
 * vendor's names. A forward declaration of a tagged class must follow the header's. */
#if defined(__GNUC__)
#define HAILO_SIM_C_NAME(name) __asm__(#name)
#ifdef __cplusplus
#define HAILO_SIM_ABI __attribute__((abi_tag("hailort_sim")))
#endif
#else
#error "the HailoRT stand-in needs GCC or Clang"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define HAILO_MAX_NAME_SIZE (128)
#define HAILO_MAX_STREAM_NAME_SIZE (HAILO_MAX_NAME_SIZE)
#define HAILO_MAX_NETWORK_GROUP_NAME_SIZE (HAILO_MAX_NAME_SIZE)
#define HAILO_MAX_NETWORK_NAME_SIZE (HAILO_MAX_NETWORK_GROUP_NAME_SIZE + 1 + HAILO_MAX_NAME_SIZE)
#define HAILO_MAX_BOARD_NAME_LENGTH (32)
#define HAILO_MAX_DEVICE_ID_LENGTH (32)
#define HAILO_MAX_SERIAL_NUMBER_LENGTH (16)
#define HAILO_MAX_PART_NUMBER_LENGTH (16)
#define HAILO_MAX_PRODUCT_NAME_LENGTH (42)
#define HAILO_DEFAULT_DEVICE_COUNT (1)
#define HAILO_UNIQUE_VDEVICE_GROUP_ID ("UNIQUE")
#define HAILO_DEFAULT_VDEVICE_GROUP_ID HAILO_UNIQUE_VDEVICE_GROUP_ID
#define HAILO_DEFAULT_BATCH_SIZE (0)
#define HAILO_SCHEDULER_PRIORITY_NORMAL (16)
#define HAILO_SCHEDULER_PRIORITY_MAX (31)
#define HAILO_SCHEDULER_PRIORITY_MIN (0)
/* Sizes the planes array in hailo_pix_buffer_t, so a plane count above 4 would index past its end. */
#define MAX_NUMBER_OF_PLANES (4)

typedef float float32_t;

/* Every status with its value, for code that expands the list with its own HAILO_STATUS__X(value,
 * name); the enumeration below is one such expansion. */
#define HAILO_STATUS_VARIABLES                                     \
    HAILO_STATUS__X(0, HAILO_SUCCESS)                              \
    HAILO_STATUS__X(1, HAILO_UNINITIALIZED)                        \
    HAILO_STATUS__X(2, HAILO_INVALID_ARGUMENT)                     \
    HAILO_STATUS__X(3, HAILO_OUT_OF_HOST_MEMORY)                   \
    HAILO_STATUS__X(4, HAILO_TIMEOUT)                              \
    HAILO_STATUS__X(5, HAILO_INSUFFICIENT_BUFFER)                  \
    HAILO_STATUS__X(6, HAILO_INVALID_OPERATION)                    \
    HAILO_STATUS__X(7, HAILO_NOT_IMPLEMENTED)                      \
    HAILO_STATUS__X(8, HAILO_INTERNAL_FAILURE)                     \
    HAILO_STATUS__X(9, HAILO_DATA_ALIGNMENT_FAILURE)               \
    HAILO_STATUS__X(10, HAILO_CHUNK_TOO_LARGE)                     \
    HAILO_STATUS__X(11, HAILO_INVALID_LOGGER_LEVEL)                \
    HAILO_STATUS__X(12, HAILO_CLOSE_FAILURE)                       \
    HAILO_STATUS__X(13, HAILO_OPEN_FILE_FAILURE)                   \
    HAILO_STATUS__X(14, HAILO_FILE_OPERATION_FAILURE)              \
    HAILO_STATUS__X(15, HAILO_UNSUPPORTED_CONTROL_PROTOCOL_VERSION) \
    HAILO_STATUS__X(16, HAILO_UNSUPPORTED_FW_VERSION)              \
    HAILO_STATUS__X(17, HAILO_INVALID_CONTROL_RESPONSE)            \
    HAILO_STATUS__X(18, HAILO_FW_CONTROL_FAILURE)                  \
    HAILO_STATUS__X(19, HAILO_ETH_FAILURE)                         \
    HAILO_STATUS__X(20, HAILO_ETH_INTERFACE_NOT_FOUND)             \
    HAILO_STATUS__X(21, HAILO_ETH_RECV_FAILURE)                    \
    HAILO_STATUS__X(22, HAILO_ETH_SEND_FAILURE)                    \
    HAILO_STATUS__X(23, HAILO_INVALID_FIRMWARE)                    \
    HAILO_STATUS__X(24, HAILO_INVALID_CONTEXT_COUNT)               \
    HAILO_STATUS__X(25, HAILO_INVALID_FRAME)                       \
    HAILO_STATUS__X(26, HAILO_INVALID_HEF)                         \
    HAILO_STATUS__X(27, HAILO_PCIE_NOT_SUPPORTED_ON_PLATFORM)      \
    HAILO_STATUS__X(28, HAILO_INTERRUPTED_BY_SIGNAL)               \
    HAILO_STATUS__X(29, HAILO_START_VDMA_CHANNEL_FAIL)             \
    HAILO_STATUS__X(30, HAILO_SYNC_VDMA_BUFFER_FAIL)               \
    HAILO_STATUS__X(31, HAILO_STOP_VDMA_CHANNEL_FAIL)              \
    HAILO_STATUS__X(32, HAILO_CLOSE_VDMA_CHANNEL_FAIL)             \
    HAILO_STATUS__X(33, HAILO_ATR_TABLES_CONF_VALIDATION_FAIL)     \
    HAILO_STATUS__X(34, HAILO_EVENT_CREATE_FAIL)                   \
    HAILO_STATUS__X(35, HAILO_READ_EVENT_FAIL)                     \
    HAILO_STATUS__X(36, HAILO_DRIVER_FAIL)                         \
    HAILO_STATUS__X(37, HAILO_INVALID_FIRMWARE_MAGIC)              \
    HAILO_STATUS__X(38, HAILO_INVALID_FIRMWARE_CODE_SIZE)          \
    HAILO_STATUS__X(39, HAILO_INVALID_KEY_CERTIFICATE_SIZE)        \
    HAILO_STATUS__X(40, HAILO_INVALID_CONTENT_CERTIFICATE_SIZE)    \
    HAILO_STATUS__X(41, HAILO_MISMATCHING_FIRMWARE_BUFFER_SIZES)   \
    HAILO_STATUS__X(42, HAILO_INVALID_FIRMWARE_CPU_ID)             \
    HAILO_STATUS__X(43, HAILO_CONTROL_RESPONSE_MD5_MISMATCH)       \
    HAILO_STATUS__X(44, HAILO_GET_CONTROL_RESPONSE_FAIL)           \
    HAILO_STATUS__X(45, HAILO_GET_D2H_EVENT_MESSAGE_FAIL)          \
    HAILO_STATUS__X(46, HAILO_MUTEX_INIT_FAIL)                     \
    HAILO_STATUS__X(47, HAILO_OUT_OF_DESCRIPTORS)                  \
    HAILO_STATUS__X(48, HAILO_UNSUPPORTED_OPCODE)                  \
    HAILO_STATUS__X(49, HAILO_USER_MODE_RATE_LIMITER_NOT_SUPPORTED) \
    HAILO_STATUS__X(50, HAILO_RATE_LIMIT_MAXIMUM_BANDWIDTH_EXCEEDED) \
    HAILO_STATUS__X(51, HAILO_ANSI_TO_UTF16_CONVERSION_FAILED)     \
    HAILO_STATUS__X(52, HAILO_UTF16_TO_ANSI_CONVERSION_FAILED)     \
    HAILO_STATUS__X(53, HAILO_UNEXPECTED_INTERFACE_INFO_FAILURE)   \
    HAILO_STATUS__X(54, HAILO_UNEXPECTED_ARP_TABLE_FAILURE)        \
    HAILO_STATUS__X(55, HAILO_MAC_ADDRESS_NOT_FOUND)               \
    HAILO_STATUS__X(56, HAILO_NO_IPV4_INTERFACES_FOUND)            \
    HAILO_STATUS__X(57, HAILO_SHUTDOWN_EVENT_SIGNALED)             \
    HAILO_STATUS__X(58, HAILO_THREAD_ALREADY_ACTIVATED)            \
    HAILO_STATUS__X(59, HAILO_THREAD_NOT_ACTIVATED)                \
    HAILO_STATUS__X(60, HAILO_THREAD_NOT_JOINABLE)                 \
    HAILO_STATUS__X(61, HAILO_NOT_FOUND)                           \
    HAILO_STATUS__X(62, HAILO_COMMUNICATION_CLOSED)                \
    HAILO_STATUS__X(63, HAILO_STREAM_ABORT)                        \
    HAILO_STATUS__X(64, HAILO_PCIE_DRIVER_NOT_INSTALLED)           \
    HAILO_STATUS__X(65, HAILO_NOT_AVAILABLE)                       \
    HAILO_STATUS__X(66, HAILO_TRAFFIC_CONTROL_FAILURE)             \
    HAILO_STATUS__X(67, HAILO_INVALID_SECOND_STAGE)                \
    HAILO_STATUS__X(68, HAILO_INVALID_PIPELINE)                    \
    HAILO_STATUS__X(69, HAILO_NETWORK_GROUP_NOT_ACTIVATED)         \
    HAILO_STATUS__X(70, HAILO_VSTREAM_PIPELINE_NOT_ACTIVATED)      \
    HAILO_STATUS__X(71, HAILO_OUT_OF_FW_MEMORY)                    \
    HAILO_STATUS__X(72, HAILO_STREAM_NOT_ACTIVATED)                \
    HAILO_STATUS__X(73, HAILO_DEVICE_IN_USE)                       \
    HAILO_STATUS__X(74, HAILO_OUT_OF_PHYSICAL_DEVICES)             \
    HAILO_STATUS__X(75, HAILO_INVALID_DEVICE_ARCHITECTURE)         \
    HAILO_STATUS__X(76, HAILO_INVALID_DRIVER_VERSION)              \
    HAILO_STATUS__X(77, HAILO_RPC_FAILED)                          \
    HAILO_STATUS__X(78, HAILO_INVALID_SERVICE_VERSION)             \
    HAILO_STATUS__X(79, HAILO_NOT_SUPPORTED)                       \
    HAILO_STATUS__X(80, HAILO_NMS_BURST_INVALID_DATA)              \
    HAILO_STATUS__X(81, HAILO_OUT_OF_HOST_CMA_MEMORY)              \
    HAILO_STATUS__X(82, HAILO_QUEUE_IS_FULL)                       \
    HAILO_STATUS__X(83, HAILO_DMA_MAPPING_ALREADY_EXISTS)          \
    HAILO_STATUS__X(84, HAILO_CANT_MEET_BUFFER_REQUIREMENTS)

typedef enum HAILO_ENUM_BASE {
#define HAILO_STATUS__X(value, name) name = value,
    HAILO_STATUS_VARIABLES
#undef HAILO_STATUS__X
    HAILO_STATUS_COUNT
} hailo_status;

/* A switch over this type needs a default branch, since a device may report a number that is not
   listed. */
typedef enum HAILO_ENUM_BASE {
    HAILO_ARCH_HAILO8_A0 = 0,
    HAILO_ARCH_HAILO8 = 1,
    HAILO_ARCH_HAILO8L = 2,
    HAILO_ARCH_HAILO15H = 3,
    HAILO_ARCH_PLUTO = 4,
    HAILO_ARCH_HAILO15M = 5,
    HAILO_ARCH_HAILO10H = 6
} hailo_device_architecture_t;

/* Zero means no scheduling, so a zero-filled hailo_vdevice_params_t differs from one set by
   hailo_init_vdevice_params, which selects round robin. */
typedef enum HAILO_ENUM_BASE {
    HAILO_SCHEDULING_ALGORITHM_NONE = 0,
    HAILO_SCHEDULING_ALGORITHM_ROUND_ROBIN = 1
} hailo_scheduling_algorithm_t;

typedef enum HAILO_ENUM_BASE {
    /* Has no width of its own; the NMS frame size computation counts it as one byte per value, so
       resolve it to a concrete type first. */
    HAILO_FORMAT_TYPE_AUTO = 0,
    HAILO_FORMAT_TYPE_UINT8 = 1,
    HAILO_FORMAT_TYPE_UINT16 = 2,
    HAILO_FORMAT_TYPE_FLOAT32 = 3
} hailo_format_type_t;

/* HailoRTCommon::get_format_order_str has a case for each order except AUTO, which yields "Nan"
   like an unknown number. A new order needs a case there too. */
typedef enum HAILO_ENUM_BASE {
    HAILO_FORMAT_ORDER_AUTO = 0,
    HAILO_FORMAT_ORDER_NHWC = 1,
    HAILO_FORMAT_ORDER_NHCW = 2,
    HAILO_FORMAT_ORDER_FCR = 3,
    HAILO_FORMAT_ORDER_F8CR = 4,
    HAILO_FORMAT_ORDER_NHW = 5,
    HAILO_FORMAT_ORDER_NC = 6,
    HAILO_FORMAT_ORDER_BAYER_RGB = 7,
    HAILO_FORMAT_ORDER_12_BIT_BAYER_RGB = 8,
    HAILO_FORMAT_ORDER_HAILO_NMS = 9,
    HAILO_FORMAT_ORDER_RGB888 = 10,
    HAILO_FORMAT_ORDER_NCHW = 11,
    HAILO_FORMAT_ORDER_YUY2 = 12,
    HAILO_FORMAT_ORDER_NV12 = 13,
    HAILO_FORMAT_ORDER_NV21 = 14,
    HAILO_FORMAT_ORDER_HAILO_YYUV = 15,
    HAILO_FORMAT_ORDER_HAILO_YYVU = 16,
    HAILO_FORMAT_ORDER_RGB4 = 17,
    HAILO_FORMAT_ORDER_I420 = 18,
    HAILO_FORMAT_ORDER_HAILO_YYYYUV = 19,
    HAILO_FORMAT_ORDER_HAILO_NMS_WITH_BYTE_MASK = 20
} hailo_format_order_t;

/* Values are single bits, so they combine: QUANTIZED with TRANSPOSED gives 3. In C++ the result of
   | is an int and needs a cast back. */
typedef enum HAILO_ENUM_BASE {
    HAILO_FORMAT_FLAGS_NONE = 0,
    HAILO_FORMAT_FLAGS_QUANTIZED = 1,
    HAILO_FORMAT_FLAGS_TRANSPOSED = 2
} hailo_format_flags_t;

typedef enum HAILO_ENUM_BASE {
    HAILO_H2D_STREAM = 0,
    HAILO_D2H_STREAM = 1
} hailo_stream_direction_t;

/* The first two numbers match hailo_stream_direction_t, but 2 has no counterpart there, so do not
   cast between the types. */
typedef enum HAILO_ENUM_BASE {
    HAILO_DMA_BUFFER_DIRECTION_H2D = 0,
    HAILO_DMA_BUFFER_DIRECTION_D2H = 1,
    HAILO_DMA_BUFFER_DIRECTION_BOTH = 2
} hailo_dma_buffer_direction_t;

/* Tells which union member of every plane in the frame is valid: user_ptr for USERPTR, fd for
   DMABUF. */
typedef enum HAILO_ENUM_BASE {
    HAILO_PIX_BUFFER_MEMORY_TYPE_USERPTR = 0,
    HAILO_PIX_BUFFER_MEMORY_TYPE_DMABUF = 1
} hailo_pix_buffer_memory_type_t;

typedef struct {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
} hailo_version_t;

typedef struct {
    char id[HAILO_MAX_DEVICE_ID_LENGTH];
} hailo_device_id_t;

/* A PCIe address, domain:bus:device.function. */
typedef struct {
    uint32_t domain;
    uint32_t bus;
    uint32_t device;
    uint32_t func;
} hailo_pcie_device_info_t;

/* Reserved: hailo_scan_devices takes only NULL. */
typedef struct _hailo_scan_devices_params_t hailo_scan_devices_params_t;

typedef struct {
    uint32_t device_count;
    /* Borrowed, like group_id: copying the structure copies only the pointers, so both targets
       must stay valid while any copy is in use. */
    hailo_device_id_t *device_ids;
    hailo_scheduling_algorithm_t scheduling_algorithm;
    const char *group_id;
    bool multi_process_service;
} hailo_vdevice_params_t;

typedef struct {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
} hailo_firmware_version_t;

typedef struct {
    uint32_t protocol_version;
    hailo_firmware_version_t fw_version;
    uint32_t logger_version;
    /* Each text array below is paired with such a length. Bound reads by the length and the array
       size rather than relying on a terminator. */
    uint8_t board_name_length;
    char board_name[HAILO_MAX_BOARD_NAME_LENGTH];
    bool is_release;
    bool extended_context_switch_buffer;
    hailo_device_architecture_t device_architecture;
    uint8_t serial_number_length;
    char serial_number[HAILO_MAX_SERIAL_NUMBER_LENGTH];
    uint8_t part_number_length;
    char part_number[HAILO_MAX_PART_NUMBER_LENGTH];
    uint8_t product_name_length;
    char product_name[HAILO_MAX_PRODUCT_NAME_LENGTH];
} hailo_device_identity_t;

typedef struct {
    hailo_format_type_t type;
    hailo_format_order_t order;
    hailo_format_flags_t flags;
} hailo_format_t;

typedef struct {
    uint32_t height;
    uint32_t width;
    uint32_t features;
} hailo_3d_image_shape_t;

/* Sizes the host frame through get_nms_host_frame_size. With 80 classes, 100 boxes and FLOAT32 in
   HAILO_NMS order: 80 * (1 + 5 * 100) * 4 = 160320 bytes. */
typedef struct {
    uint32_t number_of_classes;
    uint32_t max_bboxes_per_class;
    /* Counts towards the size only in the byte mask order, where it is added in bytes: 80 * 100 *
       38 = 304000 plus this value. */
    uint32_t max_accumulated_mask_size;
} hailo_nms_shape_t;

typedef struct {
    float32_t qp_zp;
    float32_t qp_scale;
    float32_t limvals_min;
    float32_t limvals_max;
} hailo_quant_info_t;

typedef struct {
    char name[HAILO_MAX_STREAM_NAME_SIZE];
    char network_name[HAILO_MAX_NETWORK_NAME_SIZE];
    hailo_stream_direction_t direction;
    hailo_format_t format;
    /* format.order decides which member is valid: nms_shape for the NMS orders, otherwise shape.
       Both are three 32-bit integers, so reading the wrong one gives plausible but meaningless
       numbers. */
    union {
        hailo_3d_image_shape_t shape;
        hailo_nms_shape_t nms_shape;
    };
    hailo_quant_info_t quant_info;
} hailo_vstream_info_t;

/* One plane of a multi-plane frame: bytes_used bytes of data in a plane of plane_size bytes. */
typedef struct {
    /* Across an input frame's planes these must sum to the frame size. For NV12 at 640 x 480 that
       is 307200 + 153600 = 460800. */
    uint32_t bytes_used;
    uint32_t plane_size;
    /* The plane does not record which member is set; memory_type in the enclosing
       hailo_pix_buffer_t does. */
    union {
        void *user_ptr;
        int fd;
    };
} hailo_pix_buffer_plane_t;

/* A frame in number_of_planes planes, whose data follow one another in plane order. */
typedef struct {
    uint32_t index;
    hailo_pix_buffer_plane_t planes[MAX_NUMBER_OF_PLANES];
    /* Only this many leading entries of planes are meaningful, and it must not exceed
       MAX_NUMBER_OF_PLANES. */
    uint32_t number_of_planes;
    hailo_pix_buffer_memory_type_t memory_type;
} hailo_pix_buffer_t;

/* A frame in a DMA buffer that a file descriptor names. */
typedef struct {
    /* Copying the structure copies the number and does not duplicate the descriptor, so closing it
       invalidates every copy. */
    int fd;
    size_t size;
} hailo_dma_buffer_t;

/* Fills the defaults: one device, no device list, round-robin scheduling, group "UNIQUE",
 * multi-process service off. */
HAILORTAPI hailo_status hailo_init_vdevice_params(hailo_vdevice_params_t *params)
    HAILO_SIM_C_NAME(hailo_sim_init_vdevice_params);

/* The runtime's version, 4.19.0. */
HAILORTAPI hailo_status hailo_get_library_version(hailo_version_t *version)
    HAILO_SIM_C_NAME(hailo_sim_get_library_version);

/* The status's name ("HAILO_TIMEOUT"); NULL for a value outside the enumeration. */
HAILORTAPI const char *hailo_get_status_message(hailo_status status) HAILO_SIM_C_NAME(hailo_sim_get_status_message);

/* Identifiers of the attached devices in scan order. *device_ids_length holds the array's capacity
 * on entry and the number of devices on return; HAILO_INSUFFICIENT_BUFFER when they do not fit. */
HAILORTAPI hailo_status hailo_scan_devices(hailo_scan_devices_params_t *params, hailo_device_id_t *device_ids,
                                           size_t *device_ids_length) HAILO_SIM_C_NAME(hailo_sim_scan_devices);

#ifdef __cplusplus
}
#endif

#endif /* HAILO_HAILORT_H_ */
