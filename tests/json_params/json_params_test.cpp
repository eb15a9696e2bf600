/*
 * Runs one table of small JSON documents through the mandatory and the optional parameter read and
 * checks that both judge each document alike. A value that is present comes back from both. Where
 * it is missing, the mandatory read throws a ZMException and the optional one gives its default,
 * while a value of the wrong kind makes both throw the JSON library's type error. A separate test
 * covers the None accessors of a default-constructed ModelParamsReadAccess.
 */
#include "zm_json_helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using ZM::json;

enum class Outcome { Value, Missing, TypeError };

// The label becomes the name of the test case, so it must be unique and made of letters, digits or
// underscores, as GoogleTest requires.
struct ParamCase {
    const char* label;
    const char* document;
    const char* section;
    int index;
    Outcome outcome;
    const char* expected;  // the value, the missing-parameter message, or the JSON kind named
};

class ParameterRead : public ::testing::TestWithParam<ParamCase> {};

TEST_P(ParameterRead, MandatoryAndOptionalAgree) {
    const ParamCase& c = GetParam();
    const json document = json::parse(c.document);
    // Both reads are lambdas so that the call, and any exception from it, happens inside the try
    // block or expectation that uses it and not here.
    const auto mandatory = [&] {
        return ZM::jsonGetMandatoryValue<std::string>(document, c.section, c.index, "DeviceType");
    };
    const auto optional = [&] {
        return ZM::jsonGetOptionalValue<std::string>(document, c.section, c.index, "DeviceType",
                                                     "CPU");
    };
    switch (c.outcome) {
        case Outcome::Value:
            EXPECT_EQ(mandatory(), c.expected);
            EXPECT_EQ(optional(), c.expected);
            break;
        case Outcome::Missing:
            try {
                mandatory();
                ADD_FAILURE() << "no report";
            } catch (const ZMException& e) {
                const std::string text = e.what();
                // The head stops right after the file name, so what stands between it and the
                // function name at the end of the text is left unchecked.
                const std::string head = std::string("[ERROR]Incorrect value of parameter\n") +
                                         c.expected + "\nzm_json_helpers.h: ";
                EXPECT_EQ(text.rfind(head, 0), 0u) << text;
                // 29 is the length of this ending, counting the leading space and the newline.
                EXPECT_EQ(text.substr(text.size() - 29), " [ZM::jsonGetMandatoryValue]\n") << text;
                EXPECT_EQ(e.errorType, ZM::ERROR);
            }
            EXPECT_EQ(optional(), "CPU");
            break;
        case Outcome::TypeError:
            // The two lambdas have different types, so std::function gives them a common one that
            // the list can hold.
            for (const auto& read : {std::function<std::string()>(mandatory),
                                     std::function<std::string()>(optional)}) {
                try {
                    read();
                    ADD_FAILURE() << "no type error";
                } catch (const json::type_error& e) {
                    // 302 is the id nlohmann::json gives to a conversion from a value of the wrong
                    // kind.
                    EXPECT_EQ(e.id, 302);
                    EXPECT_NE(std::string(e.what()).find(
                                  std::string("type must be string, but is ") + c.expected),
                              std::string::npos)
                        << e.what();
                }
            }
            break;
    }
}

const char* const kMissingAt0 =
    "Incorrect JSON configuration: parameter 'DeviceType' in section 'DEVICE[ 0 ]' is missing";

// A section that is absent, empty, an object or an array holding a number counts as missing, and
// so does index 1 or -1 in an array of one element. Only a DeviceType that exists with another
// kind of value is a type error; null is such a value, not a missing one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterRead,
    ::testing::Values(
        ParamCase{"Present", R"({"DEVICE": [{"DeviceType": "HAILO8"}]})", "DEVICE", 0,
                  Outcome::Value, "HAILO8"},
        ParamCase{"SecondElement", R"({"DEVICE": [{}, {"DeviceType": "HAILO15H"}]})", "DEVICE", 1,
                  Outcome::Value, "HAILO15H"},
        ParamCase{"SectionIsObject", R"({"DEVICE": {"DeviceType": "HAILO8"}})", "DEVICE", 0,
                  Outcome::Missing, kMissingAt0},
        ParamCase{"EmptySection", R"({"DEVICE": []})", "DEVICE", 0, Outcome::Missing, kMissingAt0},
        ParamCase{"ElementIsNumber", R"({"DEVICE": [5]})", "DEVICE", 0, Outcome::Missing,
                  kMissingAt0},
        ParamCase{"NoSuchSection", R"({"MODEL": [{"DeviceType": "HAILO8"}]})", "DEVICE", 0,
                  Outcome::Missing, kMissingAt0},
        ParamCase{"NoSuchKey", R"({"DEVICE": [{"Other": "HAILO8"}]})", "DEVICE", 0,
                  Outcome::Missing, kMissingAt0},
        ParamCase{"IndexPastEnd", R"({"DEVICE": [{"DeviceType": "HAILO8"}]})", "DEVICE", 1,
                  Outcome::Missing,
                  "Incorrect JSON configuration: parameter 'DeviceType' in section 'DEVICE[ 1 ]' "
                  "is missing"},
        ParamCase{"NegativeIndex", R"({"DEVICE": [{"DeviceType": "HAILO8"}]})", "DEVICE", -1,
                  Outcome::Missing,
                  "Incorrect JSON configuration: parameter 'DeviceType' in section 'DEVICE[ -1 ]' "
                  "is missing"},
        ParamCase{"TopLevel", R"({"DeviceType": "HAILO8"})", "", 0, Outcome::Value, "HAILO8"},
        ParamCase{"TopLevelNotObject", "[1, 2]", "", 0, Outcome::Missing,
                  "Incorrect JSON configuration: parameter 'DeviceType' is missing"},
        ParamCase{"Number", R"({"DEVICE": [{"DeviceType": 5}]})", "DEVICE", 0, Outcome::TypeError,
                  "number"},
        ParamCase{"Null", R"({"DEVICE": [{"DeviceType": null}]})", "DEVICE", 0, Outcome::TypeError,
                  "null"},
        ParamCase{"Boolean", R"({"DeviceType": true})", "", 0, Outcome::TypeError, "boolean"}),
    [](const auto& row) { return std::string(row.param.label); });

// Indexes 0, 3 and 7 are no range errors here: None_get returns a value instead of throwing.
TEST(ModelParamsReadAccess, NoneNeverExists) {
    const ZM::ModelParamsReadAccess access;
    EXPECT_FALSE(access.None_exist(0));
    EXPECT_FALSE(access.None_exist(3));
    EXPECT_EQ(access.None_get<std::string>(7), "");
}

}  // namespace
