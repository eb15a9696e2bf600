/*
 * Checks how BasicTensor looks after its buffer, either allocated by itself or referred to in the
 * caller's memory, and the metadata stored with it. Passing a null pointer to alloc asks for an
 * owned, zero-filled buffer, and any other pointer is used as it is and marked external. The tests
 * take tensors through repeated alloc, dealloc, moves and failures, and look at what remains after
 * each. Two helpers describe the empty state, one for the buffer and metadata and one for the
 * default quantisation, because a moved-from tensor matches only the first.
 */
#include "zm_basic_tensor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <tuple>
#include <vector>

namespace {

using ZM::BasicTensor;
using Scale = BasicTensor::quant_params_t::scale_t;

// Looks at bytes, so it serves any element type; a length of 0 gives true.
bool all_zero(const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

// Quantisation is left out on purpose: dealloc leaves one default scale, while a move leaves the
// source with none.
void expect_empty(const BasicTensor& t) {
    EXPECT_EQ(t.id, -1);
    EXPECT_TRUE(t.name.empty());
    EXPECT_TRUE(t.shape.empty());
    EXPECT_EQ(t.data, nullptr);
    EXPECT_FALSE(t.external);
    EXPECT_EQ(t.linear_size, 0u);
    EXPECT_EQ(t.element_size, 0u);
    EXPECT_EQ(t.element_type, nullptr);
    EXPECT_EQ(t.type(), ZM_UNDEFINED);
}

void expect_default_quant(const BasicTensor& t) {
    EXPECT_EQ(t.quant_params.axis, -1);
    // ASSERT leaves this helper at once, which protects the index below but does not stop the
    // calling test.
    ASSERT_EQ(t.quant_params.scales.size(), 1u);
    EXPECT_EQ(t.quant_params.scales[0].scale, 1.0);
    EXPECT_EQ(t.quant_params.scales[0].zero_point, 0);
}

TEST(BasicTensor, DefaultIsEmptyWithOneUnitScale) {
    BasicTensor t;
    expect_empty(t);
    expect_default_quant(t);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(t.aux));
}

// Per type: element size, native identity, and the round trip through type() and the text name.
struct TypeCase {
    ZMType type;
    size_t size;
    // Points to an object made by typeid, which lives until the program ends, so the table can
    // keep the address.
    const std::type_info* native;
    const char* text;
};

class TensorTypes : public ::testing::TestWithParam<TypeCase> {};

// The shape 2 x 3 x 4 gives 24 elements, and the zero check covers all their bytes, for instance
// 192 for ZM_DBL.
TEST_P(TensorTypes, AllocRecordsSizeIdentityAndZeroFilledBuffer) {
    const TypeCase& c = GetParam();
    BasicTensor t;
    t.alloc(7, "in", {2, 3, 4}, c.type, {}, nullptr);
    EXPECT_EQ(t.linear_size, 24u);
    EXPECT_EQ(t.element_size, c.size);
    ASSERT_NE(t.element_type, nullptr);
    EXPECT_EQ(*t.element_type, *c.native);
    EXPECT_EQ(t.type(), c.type);
    EXPECT_STREQ(ZMType2str(c.type), c.text);
    ASSERT_NE(t.data, nullptr);
    EXPECT_FALSE(t.external);
    EXPECT_TRUE(all_zero(t.data, 24 * c.size));
}

// Identity is compared as well as size, so the exact native type matters: ZM_INT64 is long, and
// long long would not match even where both have 8 bytes.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, TensorTypes,
    ::testing::Values(TypeCase{ZM_FLT, 4, &typeid(float), "ZM_FLT"},
                      TypeCase{ZM_UINT8, 1, &typeid(unsigned char), "ZM_UINT8"},
                      TypeCase{ZM_INT8, 1, &typeid(signed char), "ZM_INT8"},
                      TypeCase{ZM_UINT16, 2, &typeid(unsigned short), "ZM_UINT16"},
                      TypeCase{ZM_INT16, 2, &typeid(short), "ZM_INT16"},
                      TypeCase{ZM_INT32, 4, &typeid(int), "ZM_INT32"},
                      TypeCase{ZM_INT64, 8, &typeid(long), "ZM_INT64"},
                      TypeCase{ZM_DBL, 8, &typeid(double), "ZM_DBL"},
                      TypeCase{ZM_UINT32, 4, &typeid(unsigned int), "ZM_UINT32"},
                      TypeCase{ZM_UINT64, 8, &typeid(unsigned long), "ZM_UINT64"}),
    [](const auto& row) { return std::string(ZMType2str(row.param.type)); });

TEST(BasicTensor, TypeNamesCoverUndefinedAndRejectOutOfRange) {
    EXPECT_STREQ(ZMType2str(ZM_UNDEFINED), "ZM_UNDEFINED");
    EXPECT_STREQ(ZMType2str(static_cast<ZMType>(11)), "");
    EXPECT_STREQ(ZMType2str(static_cast<ZMType>(-1)), "");
}

// With no dimensions the product is 1, so a scalar has one element. A dimension of 0 makes it 0,
// yet data is still not null, so a null pointer cannot be used to recognise a tensor without
// elements.
TEST(BasicTensor, ShapeProductCornerCases) {
    BasicTensor scalar;
    scalar.alloc(0, "s", {}, ZM_FLT, {}, nullptr);
    EXPECT_EQ(scalar.linear_size, 1u);
    ASSERT_NE(scalar.data, nullptr);
    EXPECT_EQ(*static_cast<float*>(scalar.data), 0.0f);

    BasicTensor zero;
    zero.alloc(0, "z", {3, 0, 5}, ZM_INT32, {}, nullptr);
    EXPECT_EQ(zero.linear_size, 0u);
    EXPECT_NE(zero.data, nullptr);
    EXPECT_FALSE(zero.external);
}

TEST(BasicTensor, AllocCopiesMetadataAndQuantisation) {
    BasicTensor::quant_params_t q;
    q.axis = 2;
    q.scales = {Scale{0.5, 3}, Scale{0.25, -1}};
    BasicTensor t;
    t.alloc(42, "out0", {1, 8}, ZM_UINT8, q, nullptr);
    EXPECT_EQ(t.id, 42);
    EXPECT_EQ(t.name, "out0");
    EXPECT_EQ(t.shape, (std::vector<size_t>{1, 8}));
    EXPECT_EQ(t.quant_params.axis, 2);
    ASSERT_EQ(t.quant_params.scales.size(), 2u);
    EXPECT_EQ(t.quant_params.scales[1].scale, 0.25);
    EXPECT_EQ(t.quant_params.scales[1].zero_point, -1);
}

TEST(BasicTensor, ReallocWithItsOwnMetadataKeepsIt) {
    BasicTensor::quant_params_t q;
    q.axis = 1;
    q.scales = {Scale{0.5, 2}};
    BasicTensor t;
    t.alloc(4, "self", {2, 5}, ZM_INT8, q, nullptr);
    // The arguments refer to the tensor's own fields, so alloc must not clear those before it has
    // taken the new values from them.
    t.alloc(t.id, t.name, t.shape, ZM_INT16, t.quant_params, nullptr);
    EXPECT_EQ(t.id, 4);
    EXPECT_EQ(t.name, "self");
    EXPECT_EQ(t.shape, (std::vector<size_t>{2, 5}));
    EXPECT_EQ(t.quant_params.axis, 1);
    ASSERT_EQ(t.quant_params.scales.size(), 1u);
    EXPECT_EQ(t.quant_params.scales[0].scale, 0.5);
    EXPECT_EQ(t.type(), ZM_INT16);
}

TEST(BasicTensor, ReferredBufferSurvivesReallocDeallocAndDestruction) {
    std::vector<float> caller(6, 1.5f);
    {
        BasicTensor t;
        t.alloc(1, "r", {2, 3}, ZM_FLT, {}, caller.data());
        EXPECT_TRUE(t.external);
        EXPECT_EQ(t.data, caller.data());
        t.alloc(1, "r2", {6}, ZM_FLT, {}, nullptr);  // must not free the caller's memory
        EXPECT_FALSE(t.external);
        EXPECT_NE(t.data, caller.data());
        t.alloc(1, "r3", {6}, ZM_FLT, {}, caller.data());
        // For an external buffer dealloc just forgets the pointer; the values are checked once the
        // tensor is gone.
        t.dealloc();
        expect_empty(t);
        // Leaves the tensor external at the end of the block, so that its destructor is tested
        // with memory it does not own.
        t.alloc(1, "r4", {6}, ZM_FLT, {}, caller.data());
    }
    for (float v : caller) {
        EXPECT_EQ(v, 1.5f);
    }
}

// The type is checked before anything changes: a refused alloc raises no exception and keeps the
// old buffer, so a caller has to look at the tensor to notice it.
TEST(BasicTensor, InvalidTypeLeavesTensorAsItWas) {
    for (int bad : {10, 11, -1}) {
        BasicTensor t;
        t.alloc(5, "keep", {4}, ZM_INT16, {}, nullptr);
        void* const buffer = t.data;
        t.alloc(9, "other", {100}, static_cast<ZMType>(bad), {}, nullptr);
        EXPECT_EQ(t.id, 5) << bad;
        EXPECT_EQ(t.name, "keep");
        EXPECT_EQ(t.data, buffer);
        EXPECT_EQ(t.linear_size, 4u);
        EXPECT_EQ(t.type(), ZM_INT16);
    }
}

// Three scales and axis 0 go back to one unit scale and axis -1. aux belongs to the host and
// outlives the buffer.
TEST(BasicTensor, DeallocResetsQuantisationButKeepsAux) {
    BasicTensor::quant_params_t q;
    q.axis = 0;
    q.scales = {Scale{2.0, 1}, Scale{3.0, 2}, Scale{4.0, 3}};
    BasicTensor t;
    t.alloc(3, "q", {3}, ZM_INT8, q, nullptr);
    t.aux = std::string("host note");
    t.dealloc();
    expect_empty(t);
    expect_default_quant(t);
    EXPECT_EQ(std::get<std::string>(t.aux), "host note");
}

TEST(BasicTensor, FailedAllocationKeepsNewMetadataWithoutBuffer) {
    BasicTensor t;
    t.alloc(1, "old", {4}, ZM_FLT, {}, nullptr);
    const size_t huge = static_cast<size_t>(-1) / 2;  // times 4 bytes overflows the address space
    // The element count itself fits in size_t, so linear_size can be recorded; it is the size in
    // bytes that overflows in new[].
    EXPECT_THROW(t.alloc(2, "huge", {huge}, ZM_FLT, {}, nullptr), std::bad_array_new_length);
    EXPECT_EQ(t.id, 2);
    EXPECT_EQ(t.name, "huge");
    EXPECT_EQ(t.linear_size, huge);
    EXPECT_EQ(t.type(), ZM_FLT);
    // The old buffer must not remain here: the metadata already describes the new shape, and a
    // stale pointer would be read with the wrong size.
    EXPECT_EQ(t.data, nullptr);
    EXPECT_FALSE(t.external);
}

TEST(BasicTensor, MoveHandsOverBufferAndEmptiesSource) {
    BasicTensor src;
    src.alloc(8, "m", {2, 2}, ZM_DBL, {}, nullptr);
    src.aux = std::vector<float>{1.0f};
    void* const buffer = src.data;

    BasicTensor dst(std::move(src));
    EXPECT_EQ(dst.data, buffer);
    EXPECT_EQ(dst.id, 8);
    EXPECT_EQ(dst.name, "m");
    EXPECT_EQ(dst.type(), ZM_DBL);
    EXPECT_EQ(std::get<std::vector<float>>(dst.aux).size(), 1u);
    expect_empty(src);
    // Unlike after dealloc, no default scale is put back, so scales[0] must not be read from a
    // moved-from tensor.
    EXPECT_TRUE(src.quant_params.scales.empty());

    BasicTensor other;
    other.alloc(9, "o", {3}, ZM_UINT8, {}, nullptr);
    other = std::move(dst);  // releases other's own buffer, takes dst's
    EXPECT_EQ(other.data, buffer);
    EXPECT_EQ(other.id, 8);
    expect_empty(dst);
}

TEST(BasicTensor, VectorGrowthKeepsBuffersAndOwnership) {
    std::vector<int> caller(4, 7);
    std::vector<std::pair<void*, bool>> expected;
    ZM::BasicTensorVector v;
    for (int i = 0; i < 10; ++i) {
        BasicTensor t;
        // Tensors 0, 3, 6 and 9 refer to the same caller memory and the other six own theirs, so
        // growth has to move both kinds.
        t.alloc(i, "t" + std::to_string(i), {4}, ZM_INT32, {},
                i % 3 == 0 ? caller.data() : nullptr);
        // Recorded before the move, which empties t.
        expected.emplace_back(t.data, t.external);
        v.push_back(std::move(t));
    }
    ASSERT_EQ(v.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(v[i].data, expected[i].first) << i;
        EXPECT_EQ(v[i].external, expected[i].second) << i;
        EXPECT_EQ(v[i].id, static_cast<int>(i));
    }
    v.clear();  // the sanitizer build catches a double or missing release here
    // Still 7, so alloc did not zero-fill the referred memory and clear did not release it.
    EXPECT_EQ(caller[3], 7);
}

// A copy would leave two tensors owning one buffer, so ownership can be passed on only by a move.
TEST(BasicTensor, CopyIsForbidden) {
    EXPECT_FALSE(std::is_copy_constructible_v<BasicTensor>);
    EXPECT_FALSE(std::is_copy_assignable_v<BasicTensor>);
}

}  // namespace
