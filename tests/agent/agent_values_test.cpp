// The plug-in's helpers on their own: value names, both tensor conversions, the output buffers
// and the frames the pipeline is asked for.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hailo_runtime_agent_internal.h"
#include "hailo_status_names_check.h"
#include "report_expect.h"

namespace {

using zm_test::expect_report;
using zm_test::ExpectedReport;

// Builds the stream description that a conversion reads: format, order and a height, width,
// features shape. Both the input and the output cases use it, and a test that needs quantisation
// sets it afterwards.
hailo_vstream_info_t stream(hailo_format_type_t type, hailo_format_order_t order, uint32_t height,
                            uint32_t width, uint32_t features) {
    // The braces zero each field that is not set below. Without them the conversions would read
    // indeterminate values, such as a random scale or zero point.
    hailo_vstream_info_t info{};
    info.format.type = type;
    info.format.order = order;
    info.shape = {height, width, features};
    return info;
}

// The null last argument makes alloc provide the memory itself, so the tensor owns its buffer. The
// null-data cases pass an address there instead and get a tensor that only refers to it.
ZM::BasicTensor owning_tensor(ZMType type, const std::vector<size_t>& shape) {
    ZM::BasicTensor tensor;
    tensor.alloc(0, "host", shape, type, {}, nullptr);
    return tensor;
}

// Looks names up by number at both ends of the table: 85, the count itself, still has a name, and
// 86 is the first value without one. A value without a name gives empty text, not an error.
TEST(ValueNames, StatusNamesByValue) {
    EXPECT_EQ(ZM::enum_to_str(HAILO_SUCCESS), "HAILO_SUCCESS");
    EXPECT_EQ(ZM::enum_to_str(HAILO_UNINITIALIZED), "HAILO_UNINITIALIZED");
    EXPECT_EQ(ZM::enum_to_str(HAILO_TIMEOUT), "HAILO_TIMEOUT");
    EXPECT_EQ(ZM::enum_to_str(static_cast<hailo_status>(77)), "HAILO_RPC_FAILED");
    EXPECT_EQ(ZM::enum_to_str(HAILO_CANT_MEET_BUFFER_REQUIREMENTS),
              "HAILO_CANT_MEET_BUFFER_REQUIREMENTS");
    EXPECT_EQ(ZM::enum_to_str(static_cast<hailo_status>(85)), "HAILO_STATUS_COUNT");
    EXPECT_EQ(ZM::enum_to_str(static_cast<hailo_status>(86)), "");
    // Whether -1 stays negative or wraps to a huge number in the lookup, it must be found outside
    // the table and not used as an index.
    EXPECT_EQ(ZM::enum_to_str(static_cast<hailo_status>(-1)), "");
}

// The compile-time check of the status names against the runtime header refuses a table that is
// out of step with it: two names swapped, or the count's name missing.
struct StatusNames {
    // One entry more than the runtime has statuses, for the name of the count. The initialiser
    // sets the entries to null, and before C++20 a constexpr function may not declare the table
    // without it.
    const char* names[hailo_status_check::runtime_status_count + 1] = {};
};
// Makes a correct table from the runtime header's own list, so the checks below need no second
// copy of the names and stay right when the header gains a status.
constexpr StatusNames runtime_order() {
    StatusNames table;
    for (size_t i = 0; i < hailo_status_check::runtime_status_count; ++i)
        table.names[i] = hailo_status_check::runtime_statuses[i].name;
    // The count's value is one past the last status, so its name belongs at exactly that index,
    // the last of the array.
    table.names[hailo_status_check::runtime_status_count] = "HAILO_STATUS_COUNT";
    return table;
}
// Exchanges two entries of a copy: the table comes in by value, so the caller's stays in order.
constexpr StatusNames with_swap(StatusNames table, size_t a, size_t b) {
    const char* const kept = table.names[a];
    table.names[a] = table.names[b];
    table.names[b] = kept;
    return table;
}
constexpr size_t kStatusNames = hailo_status_check::runtime_status_count + 1;
// The correct table must be accepted. Otherwise the two refusals below would also hold for a check
// that refuses everything.
static_assert(hailo_status_check::names_follow_runtime(runtime_order().names, kStatusNames));
// The swapped table has the right length and the right set of names, so only a comparison position
// by position can refuse it.
static_assert(!hailo_status_check::names_follow_runtime(with_swap(runtime_order(), 3, 4).names,
                                                        kStatusNames));
// Passing a length one shorter hides the last entry, the count's name. The names that remain are
// all in order, so the check has to look at the length too.
static_assert(!hailo_status_check::names_follow_runtime(runtime_order().names, kStatusNames - 1));

// Values 0 to 6 have names of their own. 7 and 8, the first two past them, must give the fallback
// text and not read beyond the table.
TEST(ValueNames, ArchitectureNamesByValue) {
    const char* const expected[] = {"HAILO8_A0",
                                    "HAILO8",
                                    "HAILO8L",
                                    "HAILO15H",
                                    "PLUTO",
                                    "HAILO15M",
                                    "HAILO10H",
                                    "UNKNOWN ARCHITECTURE",
                                    "UNKNOWN ARCHITECTURE"};
    // The bound is the length of the array above, written by hand: a new architecture name needs
    // both changed, or the loop misses a row or reads past the end.
    for (uint32_t value = 0; value < 9; ++value) {
        EXPECT_STREQ(ZM::architecture_name(value), expected[value]) << value;
    }
    // The largest value catches a bounds check that adds one before comparing, since the sum would
    // wrap to 0 and pass.
    EXPECT_STREQ(ZM::architecture_name(UINT32_MAX), "UNKNOWN ARCHITECTURE");
}

// ---- input conversion -------------------------------------------------------------------------

struct InputCase {
    // Becomes part of the test's name, so it must be unique within the table and made of letters
    // and digits: GoogleTest refuses duplicates and other punctuation.
    const char* label;
    hailo_vstream_info_t info;
    ZMType type;  // ZM_UNDEFINED: a default-constructed tensor
    std::vector<size_t> shape;
    // Has no effect when the type is ZM_UNDEFINED, because a default-constructed tensor is then
    // used as it is.
    bool null_data;
    const char* code_text;  // null: the conversion succeeds
    std::string message;
};

class InputConversion : public ::testing::TestWithParam<InputCase> {};

// Runs one row. A row either succeeds and gives a view, or fails with exactly one report. Some
// failing rows hold several faults at once, and the message expected shows which check comes
// first: an AUTO format type is reported before the wrong shape and null data of the same row.
TEST_P(InputConversion, ChecksInOrderAndViewsTheHostBuffer) {
    const InputCase& c = GetParam();
    ZM::BasicTensor tensor;
    std::vector<unsigned char> external;
    if (c.type != ZM_UNDEFINED && c.null_data) {
        // A tensor referring to no memory at all: its buffer is dropped from a referring tensor,
        // which never frees it.
        external.resize(64);
        tensor.alloc(0, "host", c.shape, c.type, {}, external.data());
        // Cleared only after alloc has set the type and shape, so that in the NullData row the
        // missing buffer is the only fault left to find.
        tensor.data = nullptr;
    } else if (c.type != ZM_UNDEFINED) {
        tensor = owning_tensor(c.type, c.shape);
    }
    if (c.code_text == nullptr) {
        const hailort::MemoryView view = ZM::to_hailo_tensor(tensor, c.info);
        // The same address proves that nothing was copied: the view borrows the tensor's memory,
        // so the tensor must outlive every use of the view.
        EXPECT_EQ(view.data(), tensor.data);
        // The view counts bytes while linear_size counts elements. For NchwFloat that is 1 x 3 x 2
        // x 2 = 12 elements of 4 bytes, 48 in all.
        EXPECT_EQ(view.size(), tensor.linear_size * tensor.element_size);
        return;
    }
    expect_report([&] { ZM::to_hailo_tensor(tensor, c.info); },
                  ExpectedReport{ZM::ERROR, c.code_text, c.message, "ZM::to_hailo_tensor"});
}

constexpr const char* kNotSupported = "Functionality is not supported";
constexpr const char* kIncorrect = "Incorrect value of parameter";

// The passing rows fix the host shape for each order, with H, W, F from the stream: NHWC is {1, H,
// W, F}, NCHW {1, F, H, W}, FCR {1, H x W, F}, NHW {1, H, W, 1} and NC {1, F}. So an FCR stream of
// 4 x 5 x 8 takes {1, 20, 8}. The leading 1 is the batch and may not be left out.
INSTANTIATE_TEST_SUITE_P(
    Rows, InputConversion,
    ::testing::Values(
        InputCase{"Nhwc",
                  stream(HAILO_FORMAT_TYPE_UINT8, HAILO_FORMAT_ORDER_NHWC, 224, 224, 3),
                  ZM_UINT8,
                  {1, 224, 224, 3},
                  false,
                  nullptr,
                  ""},
        InputCase{"NchwFloat",
                  stream(HAILO_FORMAT_TYPE_FLOAT32, HAILO_FORMAT_ORDER_NCHW, 2, 2, 3),
                  ZM_FLT,
                  {1, 3, 2, 2},
                  false,
                  nullptr,
                  ""},
        InputCase{"Fcr",
                  stream(HAILO_FORMAT_TYPE_UINT16, HAILO_FORMAT_ORDER_FCR, 4, 5, 8),
                  ZM_UINT16,
                  {1, 20, 8},
                  false,
                  nullptr,
                  ""},
        InputCase{"Nhw",
                  stream(HAILO_FORMAT_TYPE_UINT8, HAILO_FORMAT_ORDER_NHW, 4, 5, 1),
                  ZM_UINT8,
                  {1, 4, 5, 1},
                  false,
                  nullptr,
                  ""},
        InputCase{"Nc",
                  stream(HAILO_FORMAT_TYPE_UINT8, HAILO_FORMAT_ORDER_NC, 1, 1, 10),
                  ZM_UINT8,
                  {1, 10},
                  false,
                  nullptr,
                  ""},
        InputCase{"AutoTypeWhateverTheTensor",
                  stream(HAILO_FORMAT_TYPE_AUTO, HAILO_FORMAT_ORDER_NHWC, 2, 2, 1),
                  ZM_FLT,
                  {7},
                  true,
                  kNotSupported,
                  "Hailo input tensor expects a format type: AUTO , which is not supported by "
                  "runtime agent."},
        InputCase{"TypeMismatch",
                  stream(HAILO_FORMAT_TYPE_UINT8, HAILO_FORMAT_ORDER_NHWC, 224, 224, 3),
                  ZM_FLT,
                  {1, 224, 224, 3},
                  false,
                  kIncorrect,
                  "Input ZM Tensor type ZM_FLT does not match Hailo input type ZM_UINT8"},
        InputCase{"DefaultTensorFailsTypeBeforeNullData",
                  stream(HAILO_FORMAT_TYPE_UINT16, HAILO_FORMAT_ORDER_NHWC, 1, 1, 1),
                  ZM_UNDEFINED,
                  {},
                  true,
                  kIncorrect,
                  "Input ZM Tensor type ZM_UNDEFINED does not match Hailo input type ZM_UINT16"},
        InputCase{"OrderAfterType",
                  stream(HAILO_FORMAT_TYPE_UINT8, HAILO_FORMAT_ORDER_NHCW, 2, 2, 2),
                  ZM_UINT8,
                  {1, 2, 2, 2},
                  false,
                  kNotSupported,
                  "Unsupported format order in input vstream: NHCW"},
        InputCase{"NmsOrder",
                  stream(HAILO_FORMAT_TYPE_FLOAT32, HAILO_FORMAT_ORDER_HAILO_NMS, 1, 1, 1),
                  ZM_FLT,
                  {1, 1},
                  false,
                  kNotSupported,
                  "Unsupported format order in input vstream: HAILO NMS"},
        InputCase{"AutoOrder",
                  stream(HAILO_FORMAT_TYPE_UINT8, HAILO_FORMAT_ORDER_AUTO, 1, 1, 1),
                  ZM_UINT8,
                  {1, 1, 1, 1},
                  false,
                  kNotSupported,
                  "Unsupported format order in input vstream: Nan"},
        InputCase{"ShapeWithoutBatch",
                  stream(HAILO_FORMAT_TYPE_UINT8, HAILO_FORMAT_ORDER_NHWC, 224, 224, 3),
                  ZM_UINT8,
                  {224, 224, 3},
                  false,
                  kIncorrect,
                  "Input ZM Tensor shape does not match Hailo input shape. Expected shape: [1 224 "
                  "224 3 ], Actual shape: [224 224 3 ]"},
        InputCase{"NhwNeedsLastDimensionOne",
                  stream(HAILO_FORMAT_TYPE_UINT8, HAILO_FORMAT_ORDER_NHW, 4, 5, 1),
                  ZM_UINT8,
                  {1, 4, 5},
                  false,
                  kIncorrect,
                  "Input ZM Tensor shape does not match Hailo input shape. Expected shape: [1 4 5 "
                  "1 ], Actual shape: [1 4 5 ]"},
        InputCase{"NullData",
                  stream(HAILO_FORMAT_TYPE_UINT8, HAILO_FORMAT_ORDER_NHWC, 2, 2, 1),
                  ZM_UINT8,
                  {1, 2, 2, 1},
                  true,
                  kIncorrect,
                  "BasicTensor data is null"},
        // NC takes only F from the shape, but the frame holds all of H x W x F.
        InputCase{"FrameSizeMismatch",
                  stream(HAILO_FORMAT_TYPE_UINT16, HAILO_FORMAT_ORDER_NC, 2, 1, 10),
                  ZM_UINT16,
                  {1, 10},
                  false,
                  kIncorrect,
                  "to_hailo_tensor(): Frame size mismatch. Expected: 40, Actual: 20"}),
    [](const ::testing::TestParamInfo<InputCase>& row) { return std::string(row.param.label); });

// ---- output conversion ------------------------------------------------------------------------

struct OutputCase {
    const char* label;
    hailo_vstream_info_t info;
    // Length in bytes of the frame handed to the conversion. It may differ from what the stream
    // description implies, which is what several rows are about.
    size_t view_length;
    ZMType type;
    std::vector<size_t> shape;
    size_t copied;  // bytes taken from the view; the rest of the tensor stays zero
};

class OutputConversion : public ::testing::TestWithParam<OutputCase> {};

// Converts a patterned frame and checks three parts of the result: its description, the bytes
// taken from the view, and the zeros after them.
TEST_P(OutputConversion, TypeShapeAndCopyLength) {
    const OutputCase& c = GetParam();
    std::vector<unsigned char> frame(c.view_length);
    for (size_t i = 0; i < frame.size(); ++i) {
        // Gives values 1 to 251 and never 0, so a byte copied too far cannot pass for the zero
        // tail. The period of 251 does not divide a power of two, so data shifted by 256 bytes
        // would show as well.
        frame[i] = static_cast<unsigned char>(i % 251 + 1);
    }
    hailort::MemoryView view(frame.data(), frame.size());
    const ZM::BasicTensor tensor = ZM::to_zm_tensor(c.info, view, 2, "out");

    EXPECT_EQ(tensor.id, 2);
    EXPECT_EQ(tensor.name, "out");
    EXPECT_EQ(tensor.type(), c.type);
    EXPECT_EQ(tensor.shape, c.shape);
    // The tensor must own a copy: the frame belongs to the caller and may be gone before the
    // tensor is.
    EXPECT_FALSE(tensor.external);
    const size_t byte_size = tensor.linear_size * tensor.element_size;
    // Has to stop the test on failure, because the comparison below would otherwise read past the
    // end of the tensor.
    ASSERT_GE(byte_size, c.copied);
    const auto* bytes = static_cast<const unsigned char*>(tensor.data);
    EXPECT_EQ(std::memcmp(bytes, frame.data(), c.copied), 0);
    // ShorterViewLeavesZeros has 8 floats, 32 bytes, of which 20 are copied, so bytes 20 to 31 are
    // checked. MaskedNmsPadsTheLastElement has 59 floats, 236 bytes, and checks the last 3.
    for (size_t i = c.copied; i < byte_size; ++i) {
        ASSERT_EQ(bytes[i], 0) << "byte " << i << " was not left zero";
    }
}

// Each class takes one float for its box count and five for each possible box. With 2 classes of 3
// boxes that is 2 x (1 + 5 x 3) = 32 floats, the 128 bytes of NmsExact.
hailo_vstream_info_t nms_stream(uint32_t classes, uint32_t boxes) {
    hailo_vstream_info_t info{};
    info.format.type = HAILO_FORMAT_TYPE_FLOAT32;
    info.format.order = HAILO_FORMAT_ORDER_HAILO_NMS;
    info.nms_shape.number_of_classes = classes;
    info.nms_shape.max_bboxes_per_class = boxes;
    return info;
}

// The format type stays FLOAT32 although the frame is made of packed byte records. Its length need
// not be a multiple of 4, so the float count is rounded up: 233 bytes need 59 floats, while 228
// without a mask fit 57 exactly.
hailo_vstream_info_t masked_nms_stream(uint32_t classes, uint32_t boxes, uint32_t mask_size) {
    hailo_vstream_info_t info = nms_stream(classes, boxes);
    info.format.order = HAILO_FORMAT_ORDER_HAILO_NMS_WITH_BYTE_MASK;
    info.nms_shape.max_accumulated_mask_size = mask_size;
    return info;
}

// For NMS orders the shape follows the length of the view: 400 bytes give {1, 100} although 440
// are expected. For the other orders it follows the stream description, and a shorter or longer
// view changes only how much is copied. NHWC and FCR outputs merge height and width, so 20 x 20 x
// 255 becomes {1, 400, 255}.
INSTANTIATE_TEST_SUITE_P(
    Rows, OutputConversion,
    ::testing::Values(
        OutputCase{"NhwcWhole",
                   stream(HAILO_FORMAT_TYPE_UINT8, HAILO_FORMAT_ORDER_NHWC, 20, 20, 255),
                   20 * 20 * 255,
                   ZM_UINT8,
                   {1, 400, 255},
                   20 * 20 * 255},
        OutputCase{"FcrFlattensRows",
                   stream(HAILO_FORMAT_TYPE_UINT8, HAILO_FORMAT_ORDER_FCR, 2, 3, 4),
                   24,
                   ZM_UINT8,
                   {1, 6, 4},
                   24},
        OutputCase{"Nchw",
                   stream(HAILO_FORMAT_TYPE_UINT16, HAILO_FORMAT_ORDER_NCHW, 2, 3, 4),
                   48,
                   ZM_UINT16,
                   {1, 2, 3, 4},
                   48},
        // 10 classes x (1 + 5 x 2) floats = 440 bytes expected; the 400 of the view are copied.
        OutputCase{"NmsShorterThanExpected", nms_stream(10, 2), 400, ZM_FLT, {1, 100}, 400},
        OutputCase{"NmsExact", nms_stream(2, 3), 128, ZM_FLT, {1, 32}, 128},
        // A masked NMS frame is a flat list too, never [1, classes, boxes, mask size]: 2 x 3
        // detections of 38 bytes and a 5-byte mask are 233 bytes, in 59 floats.
        OutputCase{
            "MaskedNmsPadsTheLastElement", masked_nms_stream(2, 3, 5), 233, ZM_FLT, {1, 59}, 233},
        OutputCase{"MaskedNmsWithoutMask", masked_nms_stream(2, 3, 0), 228, ZM_FLT, {1, 57}, 228},
        OutputCase{"LongerViewCopiesExpected",
                   stream(HAILO_FORMAT_TYPE_UINT8, HAILO_FORMAT_ORDER_NHWC, 2, 2, 4),
                   16 + 16,
                   ZM_UINT8,
                   {1, 4, 4},
                   16},
        OutputCase{"ShorterViewLeavesZeros",
                   stream(HAILO_FORMAT_TYPE_FLOAT32, HAILO_FORMAT_ORDER_NCHW, 2, 2, 2),
                   20,
                   ZM_FLT,
                   {1, 2, 2, 2},
                   20},
        // RGB4 rows are padded to 4 elements: 3 x 1 -> 4 per row, 2 rows = 8 bytes expected.
        OutputCase{"Rgb4PaddedRows",
                   stream(HAILO_FORMAT_TYPE_UINT8, HAILO_FORMAT_ORDER_RGB4, 2, 1, 3),
                   8,
                   ZM_UINT8,
                   {1, 2, 1, 3},
                   6}),
    [](const ::testing::TestParamInfo<OutputCase>& row) { return std::string(row.param.label); });

// A plain test, outside the table: the rows run under the Rows/ prefix, so a filter on
// OutputConversion.* selects this one and not them.
TEST(OutputConversion, QuantisationTruncatesZeroPointTowardZero) {
    struct Row {
        float scale, zero_point;
        double expected_scale;
        int64_t expected_zero_point;
    };
    // Truncation turns 127.9 into 127 and -3.7 into -3, where rounding would give 128 and -4.
    // Converting NaN or 1e30 straight to int64_t is undefined in C++, so these must be caught
    // first: NaN becomes 0 and a value too large becomes INT64_MAX.
    for (const Row& row :
         {Row{0.5f, 127.9f, 0.5, 127}, Row{0.25f, -3.7f, 0.25, -3},
          Row{1.0f, __builtin_nanf(""), 1.0, 0}, Row{1.0f, 1e30f, 1.0, INT64_MAX}}) {
        hailo_vstream_info_t info = stream(HAILO_FORMAT_TYPE_UINT8, HAILO_FORMAT_ORDER_NC, 1, 1, 4);
        info.quant_info.qp_scale = row.scale;
        info.quant_info.qp_zp = row.zero_point;
        unsigned char frame[4] = {1, 2, 3, 4};
        hailort::MemoryView view(frame, sizeof frame);
        const ZM::BasicTensor tensor = ZM::to_zm_tensor(info, view, 0, "q");
        EXPECT_EQ(tensor.quant_params.axis, -1);
        // Stops here if the list is empty, since the next lines read its first element.
        ASSERT_EQ(tensor.quant_params.scales.size(), 1u);
        // Exact comparison is sound because 0.5, 0.25 and 1.0 have the same value as float and as
        // double.
        EXPECT_EQ(tensor.quant_params.scales[0].scale, row.expected_scale);
        EXPECT_EQ(tensor.quant_params.scales[0].zero_point, row.expected_zero_point);
    }
}

TEST(OutputConversion, AutoFormatTypeIsUnsupported) {
    // An image order and an NMS order are both tried, because their shapes are worked out
    // differently and AUTO has to be refused for either.
    for (hailo_format_order_t order : {HAILO_FORMAT_ORDER_NHWC, HAILO_FORMAT_ORDER_HAILO_NMS}) {
        hailo_vstream_info_t info = stream(HAILO_FORMAT_TYPE_AUTO, order, 1, 1, 1);
        unsigned char frame[1] = {};
        hailort::MemoryView view(frame, sizeof frame);
        expect_report([&] { ZM::to_zm_tensor(info, view, 0, "x"); },
                      ExpectedReport{ZM::ERROR, kNotSupported,
                                     "Unsupported type found in HAILO tensor", "ZM::to_zm_tensor"});
    }
}

// ---- output buffers -----------------------------------------------------------------------------

TEST(OutputBuffers, PageAlignedWholePages) {
    // Covers nothing, one byte, exactly one page, a size between pages and a large block. 4096
    // must stay one page, while 5000 rounds up to 8192.
    for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{5000}, size_t{1} << 20}) {
        const std::shared_ptr<unsigned char> block = ZM::page_aligned_alloc(size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block.get()) % 4096, 0u) << size;
        // The rounded length is usable: touching its last byte must be fine under ASan.
        const size_t rounded = (size + 4095) / 4096 * 4096;
        // Size 0 rounds to 0 and has no last byte: rounded - 1 would wrap to the largest size_t.
        // The pointer must still be non-null and aligned.
        if (rounded > 0) {
            block.get()[rounded - 1] = 1;
        }
    }
}

// This size makes careless rounding wrap: SIZE_MAX - 100 + 4095 comes to 3994, which is 0 whole
// pages, and a request for 0 bytes could succeed. The report shows that the size is refused
// instead.
TEST(OutputBuffers, ImpossibleSizeIsReportedAsOutOfMemory) {
    expect_report([] { ZM::page_aligned_alloc(SIZE_MAX - 100); },
                  ExpectedReport{ZM::ERROR, "Insufficient memory", "Memory allocation failed",
                                 "ZM::page_aligned_alloc"});
}

TEST(Pipeline, FramesAskedForByQueueSize) {
    struct Row {
        // Signed, so zero and negative sizes are valid input. They behave like a queue of one
        // frame.
        int32_t queue_size;
        // Half the queue size rounded down, but at least 1: 7 gives 3, and 1 gives 1.
        uint32_t at_launch;
        // The whole queue size, but at least 1.
        uint32_t when_configured;
        uint32_t own_in_flight_at_launch;  // the most frames of the agent's own before it asks
    };
    for (const Row& row : {Row{-3, 1, 1, 0}, Row{0, 1, 1, 0}, Row{1, 1, 1, 0}, Row{2, 1, 2, 1},
                           Row{3, 1, 3, 2}, Row{4, 2, 4, 2}, Row{7, 3, 7, 4}, Row{8, 4, 8, 4}}) {
        EXPECT_EQ(ZM::frames_to_launch(row.queue_size), row.at_launch) << row.queue_size;
        EXPECT_EQ(ZM::frames_when_configured(row.queue_size), row.when_configured)
            << row.queue_size;
        // The result is the queue size less the frames asked for, and never below 0: 7 - 3 = 4,
        // while -3 - 1 must give 0 and not wrap to a huge unsigned number. The row's own value is
        // passed in, so an error in frames_to_launch does not spread to this check.
        EXPECT_EQ(ZM::submitted_frames_for_room(row.queue_size, row.at_launch),
                  row.own_in_flight_at_launch)
            << row.queue_size;
    }
}

}  // namespace
