// Input shapes and types from the command line, and the input tensors made from them.
#include <gtest/gtest.h>

#include <vector>

#include "host_error.h"
#include "input_tensors.h"

namespace zm_host {
namespace {

// Checks how input shapes and types given as text become specs and then tensors. Text goes through
// parse_shape and parse_element_type, resolve_input_specs merges it with an optional model
// description, and make_input_tensors allocates from the result. Bad text and mismatched counts
// must end in UsageError.
TEST(InputOptions, ShapesAndTypesAreParsedStrictly) {
    EXPECT_EQ(parse_shape("1,224,224,3"), (std::vector<size_t>{1, 224, 224, 3}));
    EXPECT_EQ(parse_shape("1x8x8x3"), (std::vector<size_t>{1, 8, 8, 3}));
    EXPECT_EQ(parse_shape("0"), (std::vector<size_t>{0}));
    // An empty dimension, a sign, a space or a number as long as 1234567890123 is refused, while a
    // plain 0 passes.
    for (const char* bad : {"", "1,,2", "1,", "a", "1,-2", " 1", "1234567890123"}) {
        EXPECT_THROW(parse_shape(bad), UsageError) << bad;
    }
    // Case is ignored and the ZM_ prefix is optional.
    const std::pair<const char*, ZMType> types[] = {
        {"uint8", ZM_UINT8},   {"ZM_UINT8", ZM_UINT8}, {"Float32", ZM_FLT}, {"zm_flt", ZM_FLT},
        {"uint16", ZM_UINT16}, {"float64", ZM_DBL},    {"INT64", ZM_INT64},
    };
    for (const auto& [text, type] : types) {
        EXPECT_EQ(parse_element_type(text), type) << text;
    }
    for (const char* bad : {"", "ZM_UNDEFINED", "uint128"}) {
        EXPECT_THROW(parse_element_type(bad), UsageError) << bad;
    }
}

TEST(InputOptions, OptionsOverrideTheDescriptionInputByInput) {
    const std::vector<InputSpec> described = {{"a", ZM_UINT8, {1, 2, 2, 3}}, {"b", ZM_FLT, {1, 4}}};
    // One shape for two inputs replaces only the first, so "b" keeps {1, 4} while its type changes
    // from ZM_FLT to ZM_UINT16.
    const std::vector<InputSpec> specs =
        resolve_input_specs(&described, {"1,12"}, {"uint8", "uint16"});
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].shape, (std::vector<size_t>{1, 12}));
    EXPECT_EQ(specs[1].shape, (std::vector<size_t>{1, 4}));
    EXPECT_EQ(specs[1].type, ZM_UINT16);
    EXPECT_EQ(specs[1].name, "b");

    // With no description the name comes from the position, and the type has to be given.
    EXPECT_EQ(resolve_input_specs(nullptr, {"1,3"}, {"float32"})[0].name, "input0");
    EXPECT_THROW(resolve_input_specs(nullptr, {"1,3"}, {}), UsageError);
    EXPECT_THROW(resolve_input_specs(&described, {"1", "1", "1"}, {}), UsageError);

    const ZM::BasicTensorVector tensors = make_input_tensors(specs, {}, /*seed=*/7);
    ASSERT_EQ(tensors.size(), 2u);
    EXPECT_EQ(tensors[1].type(), ZM_UINT16);
    // Counts elements, 1 * 4, not the 8 bytes they fill.
    EXPECT_EQ(tensors[1].linear_size, 4u);
    EXPECT_THROW(make_input_tensors(specs, {"only-one-file"}, 7), UsageError);
    EXPECT_THROW(make_input_tensors({{"c", ZM_UNDEFINED, {1}}}, {}, 7), UsageError);
}

}  // namespace
}  // namespace zm_host
