// The word suggested for a mistyped one, and the edit distance behind it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nearest_word.h"

namespace zm_host {
namespace {

TEST(NearestWord, SuggestsOnlyAWordThatIsReallyClose) {
    const std::vector<std::string> subcommands = {"devices", "status", "run", "trace-export"};
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"stauts", "status"},
        {"rnu", "run"},
        {"device", "devices"},
        {"traceexport", "trace-export"},
        {"trace_export", "trace-export"},
        {"runn", "run"},
        // Part of a subcommand's name.
        {"trace", "trace-export"},
        {"export", "trace-export"},
        {"stat", "status"},
        // Nothing close enough.
        {"rn", std::nullopt},
        {"version", std::nullopt},
        {"help", std::nullopt},
        {"frobnicate", std::nullopt},
        {"x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [typed, nearest] : cases) {
        EXPECT_EQ(nearest_word(typed, subcommands), nearest) << typed;
    }
    EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
    EXPECT_EQ(edit_distance("stauts", "status"), 1u);  // a swap of neighbours is one edit
    EXPECT_EQ(edit_distance("", "abc"), 3u);
}

}  // namespace
}  // namespace zm_host
