// Device discovery against inventories of the runtime stand-in: the supported-type table and the
// device status report.

#include <gtest/gtest.h>
#include <hailort_sim/control.hpp>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "hailo_runtime_agent.h"
#include "discovery_test_support.h"
#include "report_expect.h"

namespace {

using discovery_test::device;
using discovery_test::status_of;
using discovery_test::use_inventory;
using hailort_sim::Operation;
using nlohmann::json;
using zm_test::expect_report;
using zm_test::expect_report_text;
using zm_test::ExpectedReport;

constexpr const char* kFailed = "Operation failed";
constexpr const char* kTypesFunction = "ZM::getSupportedDeviceTypes";
constexpr const char* kStatusFunction = "ZM::getDeviceStatus";

// The named fields of one table entry, copied out so that a later call that rewrites the shared
// table does not change what a test has kept.
struct Entry {
    std::string runtime_name;
    std::string device_type;
    int32_t device_count;
    int32_t kind;
    bool operator==(const Entry& other) const {
        return runtime_name == other.runtime_name && device_type == other.device_type &&
               device_count == other.device_count && kind == other.kind;
    }
};

// Lets GoogleTest print the fields of an entry when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << "{" << e.runtime_name << ", " << e.device_type << ", " << e.device_count << ", "
               << e.kind << "}";
}

// Reading the table also runs the discovery again on the current inventory, so this throws when
// the scan fails. It copies every entry, the unused ones too, which lets tests see leftovers of
// earlier calls.
std::vector<Entry> table() {
    const ZM::RuntimeDeviceType* types = ZM::getSupportedDeviceTypes();
    std::vector<Entry> entries;
    for (size_t i = 0; i < getNumberOfSupportedDeviceTypes(); ++i) {
        entries.push_back(
            {types[i].runtime_name, types[i].device_type, types[i].device_count, types[i].kind});
        // Discovery must leave these bytes at zero, so they are checked on every read and not kept
        // in Entry.
        for (unsigned char byte : types[i].host_fields) {
            EXPECT_EQ(byte, 0) << "host field of entry " << i << " written";
        }
    }
    return entries;
}

class Discovery : public discovery_test::DiscoveryFixture {};

const Entry kEmpty{"", "", 0, 0};

// The table is shared by the whole process, so these cases run in one test, in this order: each
// one checks what an earlier call left behind as well.
TEST_F(Discovery, TableByNameCountsAndLeftovers) {
    // This is the fixed size of the table and not the number of types found, which is why the
    // expected tables below have seven entries each.
    EXPECT_EQ(getNumberOfSupportedDeviceTypes(), 7u);
    use_inventory({});
    EXPECT_EQ(table(), std::vector<Entry>(7, kEmpty)) << "no devices writes nothing";

    use_inventory({device("a", "HAILO8")});
    EXPECT_EQ(table(),
              (std::vector<Entry>{
                  {"HAILORT", "HAILO8", 1, 3}, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty}));

    // Devices of one type share an entry: a and c bring HAILO8 to a count of 2, and b gets an
    // entry of its own.
    use_inventory({device("a", "HAILO8"), device("b", "HAILO8L"), device("c", "HAILO8")});
    EXPECT_EQ(table(), (std::vector<Entry>{{"HAILORT", "HAILO8", 2, 3},
                                           {"HAILORT", "HAILO8L", 1, 3},
                                           kEmpty,
                                           kEmpty,
                                           kEmpty,
                                           kEmpty,
                                           kEmpty}));

    // Fewer types than before: the second entry keeps what the previous call wrote.
    use_inventory({device("a", "HAILO8")});
    EXPECT_EQ(table(), (std::vector<Entry>{{"HAILORT", "HAILO8", 1, 3},
                                           {"HAILORT", "HAILO8L", 1, 3},
                                           kEmpty,
                                           kEmpty,
                                           kEmpty,
                                           kEmpty,
                                           kEmpty}));

    // Entries are ordered by name and not by scan position: HAILO15H, scanned second, comes before
    // HAILO8 because '1' sorts before '8' in the sixth place. The architecture given as the number
    // 9 appears as UNKNOWN ARCHITECTURE and, starting with 'U', comes last.
    use_inventory({device("a", "HAILO8"), device("b", "HAILO15H"), device("c", 9)});
    EXPECT_EQ(table(), (std::vector<Entry>{{"HAILORT", "HAILO15H", 1, 3},
                                           {"HAILORT", "HAILO8", 1, 3},
                                           {"HAILORT", "UNKNOWN ARCHITECTURE", 1, 3},
                                           kEmpty,
                                           kEmpty,
                                           kEmpty,
                                           kEmpty}));

    // Eight names: the seven known ones fill the table and UNKNOWN ARCHITECTURE has no room.
    std::vector<json> all;
    const char* names[] = {"HAILO8_A0", "HAILO8",   "HAILO8L", "HAILO15H",
                           "PLUTO",     "HAILO15M", "HAILO10H"};
    for (const char* name : names) {
        all.push_back(device(std::string("id-") + name, name));
    }
    // The unknown type sorts after PLUTO, so it is the one left over when the seven entries are
    // taken in order.
    all.push_back(device("id-odd", 7));
    use_inventory(all);
    const std::vector<Entry> full = table();
    // The names in byte order: HAILO8 comes before the longer names it begins, and 'L' (0x4C)
    // comes before '_' (0x5F).
    const char* sorted[] = {"HAILO10H", "HAILO15H",  "HAILO15M", "HAILO8",
                            "HAILO8L",  "HAILO8_A0", "PLUTO"};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(full[i], (Entry{"HAILORT", sorted[i], 1, 3}));
    }
}

TEST_F(Discovery, DeviceThatFailsIsWarnedAboutAndSkipped) {
    struct Row {
        Operation operation;
        const char* step;
    };
    // A device may fail when it is opened or later when it is identified. Both must end in the
    // same way, with only the verb in the warning differing.
    for (const Row& row : {Row{Operation::open, "create"}, Row{Operation::identify, "identify"}}) {
        hailort_sim::reset();
        // Both devices have the same type, so the count tells whether the bad one was skipped: 1
        // if it was, 2 if it was counted.
        use_inventory({device("good", "HAILO8L"), device("bad", "HAILO8L")});
        hailort_sim::set_device_fault("bad", row.operation, HAILO_DEVICE_IN_USE);
        auto& collection = ZM::ErrorHandling::get_error_collection();
        // The collection may hold reports of earlier calls, so the test checks that it grows by
        // exactly one and then looks at the last record.
        const size_t before = collection.getCount();
        const ZM::RuntimeDeviceType* types = ZM::getSupportedDeviceTypes();
        // Later entries are not checked, as they may keep what earlier calls in this process
        // wrote.
        EXPECT_EQ(types[0].device_type, "HAILO8L");
        EXPECT_EQ(types[0].device_count, 1);
        const auto records = collection.getRecords();
        ASSERT_EQ(records.size(), before + 1);
        EXPECT_EQ(records.back().type, ZM::WARNING);
        expect_report_text(records.back().message,
                           ExpectedReport{ZM::WARNING, kFailed,
                                          std::string("Failed to ") + row.step +
                                              " device ID bad, status = HAILO_DEVICE_IN_USE.",
                                          kTypesFunction});
    }
}

TEST_F(Discovery, ScanFailureFailsBothCallsAndLeavesTheTable) {
    use_inventory({device("a", "HAILO8")});
    const std::vector<Entry> before = table();
    struct Row {
        hailo_status status;
        const char* name;
    };
    // The two statuses cast from numbers are expected to have an empty name, so their message
    // reads "Failed to scan devices, status = ." with nothing before the full stop.
    for (const Row& row :
         {Row{HAILO_TIMEOUT, "HAILO_TIMEOUT"}, Row{static_cast<hailo_status>(86), ""},
          Row{static_cast<hailo_status>(127), ""}}) {
        hailort_sim::set_fault(Operation::scan, row.status);
        const std::string message =
            std::string("Failed to scan devices, status = ") + row.name + ".";
        // Both calls must report the same type and message; only the function in the location line
        // tells them apart.
        expect_report([] { ZM::getSupportedDeviceTypes(); },
                      ExpectedReport{ZM::ERROR, kFailed, message, kTypesFunction});
        expect_report([] { ZM::getDeviceStatus("HAILO8"); },
                      ExpectedReport{ZM::ERROR, kFailed, message, kStatusFunction});
    }
    // The fault has to go before the table is read, because table() scans too and would throw.
    hailort_sim::clear_faults();
    EXPECT_EQ(table(), before);
}

TEST_F(Discovery, StatusListsMatchingDevicesWithTheirScanIndex) {
    // Three devices of different types take the scan indices 0, 1 and 2. Each query below matches
    // one of them, so "@Index" must be the position in the whole scan and not the position in the
    // answer, which would be 0 each time.
    use_inventory({device("0000:01:00.0", "HAILO8L",
                          {{"board_name", "Hailo-8L"},
                           {"serial_number", "SN-0"},
                           {"part_number", "PN-0"},
                           {"product_name", "HAILO-8L M.2"},
                           {"firmware_version", "4.19.0"}}),
                   device("0000:02:00.0", "HAILO8",
                          {{"board_name", "Hailo-8 \"quoted\" \\"},
                           {"serial_number", "SN-1"},
                           {"part_number", "PN-1"},
                           {"product_name", "HAILO-8 \xc3\xa9"},
                           {"firmware_version", "4294967295.19.0"}}),
                   device("0000:03:00.0", 9)});
    // The exact text matters here: keys are in byte order, with "@Index" first because '@' sorts
    // before the letters, quotes and backslashes are escaped, and UTF-8 stays as it is. The last
    // piece is an ordinary literal because a raw one would not turn \xc3\xa9 into bytes.
    EXPECT_EQ(status_of("HAILO8"),
              R"([{"@Index":1,"Board Name":"Hailo-8 \"quoted\" \\","Device Architecture":"HAILO8",)"
              R"("Firmware Version":"4294967295.19.0","ID":"0000:02:00.0","Part Number":"PN-1",)"
              "\"Product Name\":\"HAILO-8 \xc3\xa9\",\"Serial Number\":\"SN-1\"}]");
    EXPECT_EQ(status_of("HAILO8L"),
              R"([{"@Index":0,"Board Name":"Hailo-8L","Device Architecture":"HAILO8L",)"
              R"("Firmware Version":"4.19.0","ID":"0000:01:00.0","Part Number":"PN-0",)"
              R"("Product Name":"HAILO-8L M.2","Serial Number":"SN-0"}])");
    // The text that the table shows for an unknown architecture also works as a query.
    EXPECT_EQ(json::parse(status_of("UNKNOWN ARCHITECTURE")).at(0).at("@Index"), 2);
    // Only the exact name matches: lower case, a mere prefix, a trailing space and an empty text
    // each give an empty array and no error.
    for (const char* other : {"hailo8", "HAILO", "HAILO8 ", ""}) {
        EXPECT_EQ(status_of(other), "[]") << other;
    }
    // The device that does not match lies between the two that do, so the indices in the answer
    // must be 0 and 2, with a gap.
    use_inventory({device("a", "HAILO8"), device("b", "HAILO8L"), device("c", "HAILO8")});
    const std::string two = status_of("HAILO8");
    const json parsed = json::parse(two);
    // dump() without arguments writes no whitespace, and json keeps object keys sorted, so the
    // text survives parsing and dumping only if it was already compact and in that order.
    EXPECT_EQ(two, parsed.dump()) << "not the compact serialisation of one array";
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].at("@Index"), 0);
    EXPECT_EQ(parsed[1].at("@Index"), 2);
    use_inventory({});
    EXPECT_EQ(status_of("HAILO8"), "[]");
}

TEST_F(Discovery, StatusFieldsFillingTheirWholeWidth) {
    // Each text is as long as its field and leaves no room for a closing NUL, so reading must stop
    // at the width. Every field has its own letter, which would show a value running on into
    // another field.
    const std::string board(32, 'B');
    const std::string serial(16, 'S');
    const std::string part(16, 'P');
    const std::string product(42, 'R');
    use_inventory({device("a", "HAILO8",
                          {{"board_name", board},
                           {"serial_number", serial},
                           {"part_number", part},
                           {"product_name", product}})});
    const json report = json::parse(status_of("HAILO8"));
    EXPECT_EQ(report.at(0).at("Board Name"), board);
    EXPECT_EQ(report.at(0).at("Serial Number"), serial);
    EXPECT_EQ(report.at(0).at("Part Number"), part);
    EXPECT_EQ(report.at(0).at("Product Name"), product);
}

// Bytes that are not UTF-8 are each shown as U+FFFD; valid text, also outside ASCII, as it is.
TEST_F(Discovery, TextThatIsNotUtf8IsShownWithReplacementCharacters) {
    // Each row pairs the bytes given to the device with the text expected back, where EF BF BD is
    // U+FFFD in UTF-8. In the third row C3 A9 is a complete character and stays, while the last C3
    // lacks its second byte and is replaced. The bytes are arrays of numbers because dump(), used
    // for the trace below, throws on a string that is not valid UTF-8.
    const std::pair<json, std::string> rows[] = {
        {json::array({'H', 'a', 'i', 'l', 'o', 0xFF}), "Hailo\xEF\xBF\xBD"},
        {json::array({'H', 'a', 0xFF, 'o'}), "Ha\xEF\xBF\xBDo"},
        {json::array({0xC3, 0xA9, 0xC3}), "\xC3\xA9\xEF\xBF\xBD"},  // "é", then a cut one
    };
    for (const char* text : {"board_name", "serial_number", "part_number", "product_name"}) {
        for (const auto& [bytes, shown] : rows) {
            SCOPED_TRACE(std::string(text) + " " + bytes.dump());
            hailort_sim::reset();
            // The good device is scanned first, so the bad one is entry 1 of the report. Both must
            // be listed: text that is not UTF-8 costs no device its entry.
            use_inventory({device("good", "HAILO8"), device("bad", "HAILO8", {{text, bytes}})});
            const json report = json::parse(status_of("HAILO8"));
            ASSERT_EQ(report.size(), 2u);
            // The inventory and the report use different names for the same field, so this looks
            // for a report key that holds the expected text; an empty result means that none does.
            const std::string key = report.at(1).at("Board Name") == shown      ? "Board Name"
                                    : report.at(1).at("Serial Number") == shown ? "Serial Number"
                                    : report.at(1).at("Part Number") == shown   ? "Part Number"
                                    : report.at(1).at("Product Name") == shown  ? "Product Name"
                                                                                : "";
            EXPECT_FALSE(key.empty()) << report.dump();
            // Handling the odd bytes must not leave a device open.
            EXPECT_EQ(hailort_sim::observe().devices_open, 0u);
        }
    }
}

TEST_F(Discovery, StatusTextEndsAtTheFirstNulOfItsField) {
    // The bytes H, a, NUL, x must be shown as "Ha", and a field that starts with NUL as an empty
    // text, whatever follows it.
    use_inventory({device("a", "HAILO8",
                          {{"board_name", json::array({'H', 'a', 0, 'x'})},
                           {"product_name", json::array({0, 'x'})}})});
    const json report = json::parse(status_of("HAILO8"));
    EXPECT_EQ(report.at(0).at("Board Name"), "Ha");
    EXPECT_EQ(report.at(0).at("Product Name"), "");
}

TEST_F(Discovery, NullTextsAreRefusedOrIgnored) {
    // Freeing a null text must do nothing.
    freeDeviceStatus(nullptr);
    EXPECT_THROW(ZM::getDeviceStatus(nullptr), std::logic_error);
    // The null name must be refused before a device is opened. The maximum is checked, since it
    // would also reveal one that had been closed again.
    EXPECT_EQ(hailort_sim::observe().max_devices_open, 0u);
}

}  // namespace
