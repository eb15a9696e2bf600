// Tables padded by the columns characters take, and texts shown with their control characters
// escaped.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "text_table.h"

namespace zm_host {
namespace {

TEST(TextTable, PadsColumnsAndRightAlignsNumbers) {
    struct Case {
        std::string heading;
        std::vector<std::string> first_column;
        std::string rendered;
    };
    const Case cases[] = {
        {"Architecture",
         {"HAILO8", "HAILO15H"},
         "Architecture  Devices\n"
         "------------  -------\n"
         "HAILO8              2\n"
         "HAILO15H           12\n"},
        // Widths count characters: "Ü" and "–" are two and three bytes but one column each.
        {"Product",
         {"HAILO-8 M.2 – ÜBER", "HAILO-8L"},
         "Product             Devices\n"
         "------------------  -------\n"
         "HAILO-8 M.2 – ÜBER        2\n"
         "HAILO-8L                 12\n"},
        // Control characters are shown escaped, and the widths count the escapes.
        {"Product",
         {"Bad\x1b[31mRED", "tab\there"},
         "Product         Devices\n"
         "--------------  -------\n"
         "Bad\\x1B[31mRED        2\n"
         "tab\\x09here          12\n"},
    };
    for (const Case& c : cases) {
        TextTable table({{c.heading}, {"Devices", true}});
        table.add_row({c.first_column[0], "2"});
        table.add_row({c.first_column[1], "12"});
        EXPECT_EQ(table.render(), c.rendered);
        EXPECT_THROW(table.add_row({"only one cell"}), std::logic_error);
    }
}

TEST(PrintableText, EscapesControlCharactersOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"HAILO-8 M.2 – ÜBER", "HAILO-8 M.2 – ÜBER"},
        {"a\x1b[2Jb", "a\\x1B[2Jb"},
        {std::string("nul\0cr\r", 7), "nul\\x00cr\\x0D"},
        {"del\x7f", "del\\x7F"},
        {"csi\xc2\x9b"
         "31m",
         "csi\\u009B31m"},  // U+009B, the one-character CSI
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
        {"\xc2", "\xc2"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(printable_text(text), shown);
    }
}

}  // namespace
}  // namespace zm_host
