// Trace groups and zm_trace.ini: what a line of the file does to a group's level and the switches.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "temp_dir.h"
#include "zm_trace.h"

namespace {

using ZMTrace::TraceGroupsRegistry;
using ZMTrace::TracingFacility;

// Puts zm_trace.ini texts before a fresh facility and checks which levels, switches and entries
// come out. The facility is never told a path, so every test sets up its TempHome first and then
// registers a group, because the first registration is what reads the file. ConfigCase rows cover
// single lines and their spelling, SpecialConfig rows cover files that are not plain short texts,
// and the remaining tests look at the kept entries, the one-time reading and the limits of 63
// characters and 1000 entries.
struct ConfigCase {
    const char* title;
    const char* file;        // null: no file at all
    unsigned expectedLevel;  // of group "HailoRuntimeAgent"
    bool statistics;
    bool immediateFlush;
    bool toStdout;
    // Group lines kept from the file, including repeated ones and those whose value is no level;
    // switch lines, comments and lines without '=' add nothing. With no group line it is
    // kConfigEmpty and not 0, because 0 is the count before any reading.
    size_t configCount;
};

// The values basic, detailed and full give 1, 2 and 3. A text that matches none of them, such as
// "2" or "full\r", leaves the level at 0 though its line still counts as an entry. A comment mark
// works in the first column only, so " #HailoRuntimeAgent" becomes a group name of its own.
const ConfigCase kConfigCases[] = {
    {"NoFile", nullptr, 0, false, false, false, TraceGroupsRegistry::kConfigEmpty},
    {"NameCaseAndValueCaseIgnored", "hailoruntimeagent=FULL\n", 3, false, false, false, 1},
    {"ExactNameWithoutBlanks", "HailoRuntimeAgent=full\n", 3, false, false, false, 1},
    {"BlanksAndTabsTrimmed", " \tHailoRuntimeAgent \t=\t Detailed  \n", 2, false, false, false, 1},
    {"DigitIsNotALevel", "HailoRuntimeAgent = 2\n", 0, false, false, false, 1},
    {"EmptyValueIsNone", "HailoRuntimeAgent =\n", 0, false, false, false, 1},
    {"FirstLineForAGroupWins", "HailoRuntimeAgent = basic\nHAILORUNTIMEAGENT = full\n", 1, false,
     false, false, 2},
    {"CarriageReturnIsNotTrimmed", "HailoRuntimeAgent = full\r\n__TraceStatisticsEnable = yes\r\n",
     0, false, false, false, 1},
    {"SwitchesOnlyLeaveTheEmptyMark",
     "; comment\n__TraceStatisticsEnable = yes\n__TraceImmediateFlush=TRUE\n__TraceToStdout = 1\n",
     0, true, true, true, TraceGroupsRegistry::kConfigEmpty},
    {"LaterSwitchLineOverrides", "__TraceToStdout = yes\n__TraceToStdout = no\n", 0, false, false,
     false, TraceGroupsRegistry::kConfigEmpty},
    {"SwitchNameIsCaseSensitive", "__tracetostdout = true\n", 0, false, false, false, 1},
    {"CommentsAndShortLinesSkipped",
     "#HailoRuntimeAgent=full\n;HailoRuntimeAgent=full\n//HailoRuntimeAgent=full\nx\n\n", 0, false,
     false, false, TraceGroupsRegistry::kConfigEmpty},
    {"BlankBeforeHashIsNoComment", " #HailoRuntimeAgent = full\n", 0, false, false, false, 1},
    {"LineWithoutEqualsSkipped", "HailoRuntimeAgent full\n", 0, false, false, false,
     TraceGroupsRegistry::kConfigEmpty},
    {"LastLineWithoutLineFeed", "HailoRuntimeAgent = basic", 1, false, false, false, 1},
};

class TraceConfigTable : public testing::TestWithParam<ConfigCase> {};

TEST_P(TraceConfigTable, LevelsAndSwitches) {
    const ConfigCase& c = GetParam();
    zm_test::TempHome home;
    if (c.file != nullptr)
        zm_test::write_trace_config(home.path(), c.file);
    // Declared after home, so it is destroyed first, while the temporary directory still exists.
    auto facility = std::make_unique<TracingFacility>();
    unsigned level = 0;
    // Reads the file and stores the level through the pointer. The switches are set by the same
    // reading, so they too can be checked only after this call.
    facility->registerGroup(&level, "HailoRuntimeAgent");
    EXPECT_EQ(level, c.expectedLevel);
    EXPECT_EQ(facility->statisticsEnabled, c.statistics);
    EXPECT_EQ(facility->immediateFlush, c.immediateFlush);
    EXPECT_EQ(facility->traceToStdout, c.toStdout);
    EXPECT_EQ(facility->configCount, c.configCount);
    EXPECT_EQ(facility->groupCount, 1u);
}

INSTANTIATE_TEST_SUITE_P(Lines, TraceConfigTable, testing::ValuesIn(kConfigCases),
                         [](const testing::TestParamInfo<ConfigCase>& row) {
                             // gtest wants unique names of letters and digits here, so a new row
                             // needs a title without blanks or punctuation.
                             return std::string(row.param.title);
                         });

// Four odd lines all end up as group entries: a '#' after a blank, a switch name in lower case, an
// empty name before '=', and a key of 70 characters, which is cut to 63.
TEST(TraceConfig, EntryNamesAndTheOddKeysAreKept) {
    zm_test::TempHome home;
    const std::string long_key(70, 'k');
    zm_test::write_trace_config(
        home.path(), " #x = full\n__tracetostdout = true\n = basic\n" + long_key + " = detailed\n");
    auto facility = std::make_unique<TracingFacility>();
    unsigned level = 0;
    // No line names this group; the call is here to make the facility read the file.
    facility->registerGroup(&level, "Other");
    ASSERT_EQ(facility->configCount, 4u);
    EXPECT_STREQ(facility->configEntries[0].name, "#x");
    EXPECT_EQ(facility->configEntries[0].level, 3u);
    EXPECT_STREQ(facility->configEntries[1].name, "__tracetostdout");
    EXPECT_STREQ(facility->configEntries[2].name, "");
    EXPECT_EQ(facility->configEntries[2].level, 1u);
    EXPECT_EQ(std::string(facility->configEntries[3].name), long_key.substr(0, 63));
    EXPECT_FALSE(facility->traceToStdout);
}

// The key of 66 characters is stored as its first 63, while a registered name is compared whole.
// So the group with the 63-character name gets level 3 and the one with the full 66 characters
// gets 0.
TEST(TraceConfig, LongKeyMatchesOnlyItsFirst63Characters) {
    zm_test::TempHome home;
    const std::string name63(63, 'g');
    zm_test::write_trace_config(home.path(), name63 + "xyz = full\n");
    auto facility = std::make_unique<TracingFacility>();
    unsigned exact = 0;
    unsigned longer = 0;
    const std::string name66 = name63 + "xyz";
    facility->registerGroup(&exact, name63.c_str());
    facility->registerGroup(&longer, name66.c_str());
    EXPECT_EQ(exact, 3u);
    EXPECT_EQ(longer, 0u);
}

TEST(TraceConfig, FileIsReadOnceAtTheFirstRegistration) {
    zm_test::TempHome home;
    zm_test::write_trace_config(home.path(), "A = basic\nB = full\n");
    auto facility = std::make_unique<TracingFacility>();
    // Building the facility reads nothing yet: 0 stands for "not read", unlike kConfigEmpty.
    EXPECT_EQ(facility->configCount, 0u);
    unsigned a = 0;
    facility->registerGroup(&a, "A");
    // Swaps the two levels. B must still get 3 from the first text; a second reading would give it
    // 1.
    zm_test::write_trace_config(home.path(), "A = full\nB = basic\n");
    unsigned b = 0;
    facility->registerGroup(&b, "B");
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 3u);
    // The facility keeps the address of the caller's variable, in order of registration, so B sits
    // at index 1.
    EXPECT_EQ(facility->groups[1].levelVar, &b);
    EXPECT_STREQ(facility->groups[1].name, "B");
}

// A zm_trace.ini that is no regular file is no file at all: a FIFO would block the loading module
// for good, a device would never end. A huge file is read only up to its limit, so a group line
// far beyond it counts for nothing.
struct SpecialConfig {
    const char* title;
    // Puts the special file in place. It gets the home for write_trace_config and the full path
    // for mkfifo and create_symlink.
    void (*make)(const std::string& home, const std::string& path);
    size_t configCount;
};

class SpecialConfigFile : public testing::TestWithParam<SpecialConfig> {};

TEST_P(SpecialConfigFile, IsNotReadBeyondItsRegularPart) {
    zm_test::TempHome home;
    // mkfifo and create_symlink make only the last part of a path, so the directories above it
    // must be there first.
    std::filesystem::create_directories(zm_test::traces_dir(home.path()));
    GetParam().make(home.path(), zm_test::traces_dir(home.path()) + "zm_trace.ini");
    auto facility = std::make_unique<TracingFacility>();
    unsigned level = 0;
    facility->registerGroup(&level, "HailoRuntimeAgent");
    EXPECT_EQ(level, 0u);
    EXPECT_EQ(facility->configCount, GetParam().configCount);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SpecialConfigFile,
    testing::Values(SpecialConfig{"Fifo",
                                  [](const std::string&, const std::string& path) {
                                      // A failing ASSERT returns from this lambda only; the test
                                      // body goes on after it.
                                      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                                  },
                                  TraceGroupsRegistry::kConfigEmpty},
                    SpecialConfig{"LinkToDevZero",
                                  [](const std::string&, const std::string& path) {
                                      std::filesystem::create_symlink("/dev/zero", path);
                                  },
                                  TraceGroupsRegistry::kConfigEmpty},
                    SpecialConfig{"GroupLineAfterAMegabyte",
                                  [](const std::string& home, const std::string&) {
                                      // The 1 << 20 semicolons form one comment line that pushes
                                      // the second group line past the reading limit. "Other"
                                      // stands before it and is the one entry counted.
                                      zm_test::write_trace_config(
                                          home, "Other = basic\n" + std::string(1 << 20, ';') +
                                                    "\nHailoRuntimeAgent = full\n");
                                  },
                                  1}),
    [](const testing::TestParamInfo<SpecialConfig>& row) { return std::string(row.param.title); });

TEST(TraceConfig, BeyondAThousandGroupsAndLinesNothingOverflows) {
    zm_test::TempHome home;
    std::string file;
    // Five lines more than the 1000 entries that are kept.
    for (int i = 0; i < 1005; ++i)
        file += "G" + std::to_string(i) + " = full\n";
    file += "__TraceStatisticsEnable = yes\n";
    zm_test::write_trace_config(home.path(), file);
    auto facility = std::make_unique<TracingFacility>();
    // The facility holds pointers to the level variables; static arrays outlive it.
    static unsigned levels[1001];
    static std::string names[1001];
    for (int i = 0; i < 1001; ++i) {
        names[i] = "G" + std::to_string(i);
        facility->registerGroup(&levels[i], names[i].c_str());
    }
    EXPECT_EQ(facility->configCount, 1000u);
    EXPECT_EQ(facility->groupCount, 1000u);
    // The last group that fits, at index 999, still finds its line.
    EXPECT_EQ(levels[999], 3u);
    EXPECT_EQ(levels[1000], 0u);               // neither entered nor configured
    EXPECT_TRUE(facility->statisticsEnabled);  // switch lines after the 1000th group line count
}

}  // namespace
