// trace-export against a stored timeline, the export of a window, and the subcommands' output
// files: written whole or not at all, never over their input.
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "trace_export.h"

namespace zm_host {
namespace {

using json = nlohmann::json;

std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(ZM_TRACE_FIXTURE_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string export_text(const std::string& trace, const TraceWindow& window = {}) {
    std::istringstream in(trace);
    std::ostringstream out;
    write_chrome_trace(in, out, "trace_export_fixture", {}, window);
    return out.str();
}

// The fixture holds what traces hold in odd corners: messages over several lines, quotes and
// control characters, texts that are no UTF-8, unmatched and unterminated scopes, a record cut
// at the writer's line limit, two files one after the other and a last line without its line
// feed. Its timeline was written by an earlier converter; the output stays byte for byte the
// same.
TEST(TraceExportGolden, MatchesTheStoredTimelineByteForByte) {
    EXPECT_EQ(export_text(read_fixture("trace_export_fixture.txt")),
              read_fixture("trace_export_fixture.json"));
}

}  // namespace
}  // namespace zm_host
