// Text lines, nesting, durations, statistics, and the trace file's header and footer, read back
// after the writer stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "captured_facility.h"
#include "temp_dir.h"
#include "text_lines.h"
#include "trace_test_support.h"
#include "trace_worker_handle.h"
#include "writer/trace_file.h"
#include "writer/trace_writer_state.h"
#include "zm_trace.h"

namespace {

using trace_test::after_label;
using trace_test::HeldOutput;
using zm_test::CapturedFacility;
using zm_test::ends_with;
using ZMTrace::Begin;
using ZMTrace::End;
using ZMTrace::Message;
using ZMTrace::TraceRec;
using ZMTrace::TracingFacility;

// Checks the trace output at two levels. The FormatBatch tests put records straight into the ring
// and run the formatter on the test's own thread, so that exact text can be compared. The
// TraceFile tests let a real facility and its writer thread run, wait until the records are
// drained, and read the file or a held output. Statistics and footer appear only when the facility
// is destroyed, so tests of the complete file copy its path first, reset the facility and then
// read.
std::thread::id other_thread_id() {
    std::thread t([] {});
    // Taken before the join, because a joined thread object no longer has an id.
    const std::thread::id id = t.get_id();
    t.join();
    return id;
}

// Formats hand-made records, so that times and durations are exact.
class FormatBatch : public testing::Test {
protected:
    // Fills the ring from slot 0; count is both the next slot and the end of the batch.
    void put(TraceRec record) { facility->ring[count++] = record; }
    // Formatting starts at slot 0 and frees what it prints, so call this once, after the last put.
    // It returns everything the stream has received.
    std::vector<std::string> format() {
        ZMTrace::formatBatch(*facility, 0, count, 0, state);
        return zm_test::split_lines(out.str());
    }

    // Declared before the facility, which points to it, so that it is destroyed later.
    std::ostringstream out;
    std::unique_ptr<TracingFacility> facility = std::make_unique<TracingFacility>();
    ZMTrace::WriterState state;
    size_t count = 0;
    const std::thread::id t1 = std::this_thread::get_id();
    // Differs from t1, since the thread running the test is still alive and its id cannot have
    // been reused.
    const std::thread::id t2 = other_thread_id();

    void SetUp() override {
        facility->useOwnStream = false;
        facility->outStream = &out;
    }
};

// Nanoseconds, printed as 1704362400.123456.7: the seconds, the microseconds and their tenths.
constexpr int64_t kT0 = 1704362400123456700;

// Differences are counted per thread: the last End of t1 comes 1544300 - 41500 ns after the
// message, hence 1502.8, while the first record of t2 starts again at 0.0. The End of "Outer"
// arrives while "Inner" is innermost, so it gets the "?" mark and closes nothing. "Text" is
// therefore still indented by two scopes, and "Inner" still finds its Begin. ForcedWait turns the
// opening bracket into "*".
TEST_F(FormatBatch, NestingMarksAndDurations) {
    put({Begin, "HailoRuntimeAgent::Configure", 2, kT0, t1, nullptr, 0});
    put({Message, "HailoRuntimeAgent::Configure::nodes", 3, kT0 + 41500, t1, "Node name: input",
         0});
    put({End, "HailoRuntimeAgent::Configure", 2, kT0 + 1544300, t1, nullptr, 0});
    put({End, "Other", 1, kT0 + 1544400, t1, nullptr, ZMTrace::ForcedWait});
    put({Begin, "Outer", 1, kT0 + 5, t2, nullptr, 0});
    put({Begin, "Inner", 1, kT0 + 10, t2, nullptr, 0});
    put({End, "Outer", 1, kT0 + 20, t2, nullptr, 0});  // not the innermost: unmatched
    put({Message, "Text", 1, kT0 + 30, t2, "in two scopes", 0});
    put({End, "Inner", 1, kT0 + 1010, t2, nullptr, 0});
    const std::vector<std::string> expected = {
        "[1704362400.123456.7 :       0.0] AA [2] / HailoRuntimeAgent::Configure",
        "[1704362400.123498.2 :      41.5] AA [3]  - HailoRuntimeAgent::Configure::nodes: Node "
        "name: input",
        "[1704362400.125001.0 :    1502.8] AA [2] \\ HailoRuntimeAgent::Configure  <-- 1544.3 usec",
        "*1704362400.125001.1 :       0.1] AA [1] ?\\ Other",
        "[1704362400.123456.7 :       0.0] AB [1] / Outer",
        "[1704362400.123456.7 :       0.0] AB [1]  / Inner",
        "[1704362400.123456.7 :       0.0] AB [1] ?\\ Outer",
        "[1704362400.123456.7 :       0.0] AB [1]   - Text: in two scopes",
        "[1704362400.123457.7 :       1.0] AB [1]  \\ Inner  <-- 1.0 usec",
    };
    EXPECT_EQ(format(), expected);
    // Type 0 marks a free slot, so formatting must also have handed each slot back.
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(facility->ring[i].type, 0u) << "slot " << i << " not freed";
}

// Times, deltas and durations round at the tenth of a microsecond as printf's "%.1f" rounds
// the double ns * 0.001: halfway cases go up or down with that double, exact ties to even.
struct RoundingCase {
    int64_t begin_ns;  // after the whole second
    // Also counted from the whole second; it may lie before begin_ns.
    int64_t end_ns;
    const char* begin_line;
    const char* end_line;
};

// Joins the hand-filled ring with a table of cases, so each case starts with a fresh facility and
// state.
class TextLineRounding : public FormatBatch, public testing::WithParamInterface<RoundingCase> {};

TEST_P(TextLineRounding, AsPrintfRoundsTheMicroseconds) {
    constexpr int64_t kSecond = 1704362400000000000;
    const RoundingCase& c = GetParam();
    put({Begin, "R", 1, kSecond + c.begin_ns, t1, nullptr, 0});
    put({End, "R", 1, kSecond + c.end_ns, t1, nullptr, 0});
    EXPECT_EQ(format(), (std::vector<std::string>{c.begin_line, c.end_line}));
}

// 250 ns is exactly 0.25 usec, a tie that goes to the even 0.2, whereas 750 ns goes to 0.8. 150 ns
// gives 0.1 because the double nearest 0.15 lies just below it. 999950 ns rounds up and must carry
// into the whole microseconds, giving 001000.0. In the last case the End is earlier than the
// Begin, and the negative duration is printed with its sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextLineRounding,
    testing::Values(RoundingCase{250, 500, "[1704362400.000000.2 :       0.0] AA [1] / R",
                                 "[1704362400.000000.5 :       0.2] AA [1] \\ R  <-- 0.2 usec"},
                    RoundingCase{150, 300, "[1704362400.000000.1 :       0.0] AA [1] / R",
                                 "[1704362400.000000.3 :       0.1] AA [1] \\ R  <-- 0.1 usec"},
                    RoundingCase{1450, 2900, "[1704362400.000001.4 :       0.0] AA [1] / R",
                                 "[1704362400.000002.9 :       1.4] AA [1] \\ R  <-- 1.4 usec"},
                    RoundingCase{2050, 4100, "[1704362400.000002.0 :       0.0] AA [1] / R",
                                 "[1704362400.000004.1 :       2.0] AA [1] \\ R  <-- 2.0 usec"},
                    RoundingCase{999950, 1999900, "[1704362400.001000.0 :       0.0] AA [1] / R",
                                 "[1704362400.001999.9 :    1000.0] AA [1] \\ R  <-- 1000.0 usec"},
                    RoundingCase{123456250, 123456500,
                                 "[1704362400.123456.2 :       0.0] AA [1] / R",
                                 "[1704362400.123456.5 :       0.2] AA [1] \\ R  <-- 0.2 usec"},
                    RoundingCase{1000, 750, "[1704362400.000001.0 :       0.0] AA [1] / R",
                                 "[1704362400.000000.8 :      -0.2] AA [1] \\ R  <-- -0.2 usec"}));

TEST_F(FormatBatch, StatisticsOfMatchedScopesOnly) {
    facility->statisticsEnabled = true;
    const char* name = "Stat";
    // Each scope starts 1000 ns after the one before, longer than the longest duration, so the
    // scopes follow one another without overlap.
    int64_t t = kT0;
    for (int64_t duration : {100, 300, 200}) {
        put({Begin, name, 1, t, t1, nullptr, 0});
        put({End, name, 1, t + duration, t1, nullptr, 0});
        t += 1000;
    }
    put({End, name, 1, t, t1, nullptr, 0});  // unmatched: not counted
    format();
    ASSERT_EQ(facility->statistics.size(), 1u);
    const ZMTrace::TraceStats& stats = facility->statistics.at(name);
    EXPECT_EQ(stats.min, 100);
    EXPECT_EQ(stats.max, 300);
    EXPECT_EQ(stats.total, 600);
    EXPECT_EQ(stats.count, 3u);

    // Drops the trace lines, so that the comparison below sees only what closing writes.
    out.str("");
    // The statistics go to the stream in use even if it is not the facility's own file. The line
    // reads minimum, average/count, maximum: 600 ns over 3 scopes is 0.2 usec. Closing also
    // empties the table.
    ZMTrace::ownStreamClose(*facility);
    EXPECT_EQ(out.str(),
              "\n--------------Statistics--------------\n\nStat = [0.1 < 0.2/3 < 0.3] usec\n");
    EXPECT_TRUE(facility->statistics.empty());
}

TEST_F(FormatBatch, MessageWrappedAroundTheArenaComesOutWhole) {
    const size_t capacity = facility->arenaCapacity;
    // The text takes 12 bytes: six at the very end of the arena and six at its start, the last
    // being the terminator that the second memcpy includes.
    std::memcpy(facility->textArena + capacity - 6, "Hello ", 6);
    std::memcpy(facility->textArena, "world", 6);
    put({Message, "Wrap", 1, kT0, t1, facility->textArena + capacity - 6, ZMTrace::TextInArena});
    const auto reached = ZMTrace::formatBatch(*facility, 0, count, capacity - 6, state);
    // The arena position keeps counting past the capacity instead of wrapping: capacity - 6 plus
    // 12 bytes read.
    EXPECT_EQ(reached.first, capacity + 6);
    EXPECT_EQ(reached.second, 1u);
    const auto lines = zm_test::split_lines(out.str());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(after_label(lines[0]), "[1] - Wrap: Hello world");
}

// "Long" is far over the limit; "Near" is only just over it, as its 2000 letters follow a prefix
// of 50 characters. Had a cut line lost its line feed, the next one would be joined to it and
// there would be fewer than five lines.
TEST_F(FormatBatch, OverlongLinesAreCutAndKeepTheirLineFeed) {
    const std::string long_text(2100, 'x');
    const std::string near_limit(2000, 'y');
    put({Message, "Long", 1, kT0, t1, long_text.c_str(), 0});
    put({Begin, "Scope", 1, kT0, t1, nullptr, 0});
    put({Message, "Near", 1, kT0, t1, near_limit.c_str(), 0});
    put({End, "Scope", 1, kT0 + 1, t1, nullptr, 0});
    put({Message, "Next", 1, kT0, t1, "fine", 0});
    const std::vector<std::string> lines = format();
    ASSERT_EQ(lines.size(), 5u);
    // Without the line feed, which splitting removed.
    EXPECT_EQ(lines[0].size(), 2046u);
    EXPECT_EQ(after_label(lines[4]), "[1] - Next: fine");
    EXPECT_NE(lines[3].find("<-- 0.0 usec"), std::string::npos);
}

TEST_F(FormatBatch, StopsAtTheFirstUnfilledSlot) {
    put({Message, "A", 1, kT0, t1, nullptr, 0});
    ++count;  // reserved, not filled yet
    put({Message, "C", 1, kT0, t1, nullptr, 0});
    const auto reached = ZMTrace::formatBatch(*facility, 0, count, 0, state);
    // The batch ends at slot 1, although slot 2 is already filled, so records keep the order in
    // which their slots were reserved.
    EXPECT_EQ(reached.second, 1u);
    // The record behind the gap must stay in the ring for a later batch.
    EXPECT_EQ(facility->ring[2].type, Message);
}

// Another module sharing the facility may record a type this one does not know: it is printed
// with the message mark and opens or closes no scope.
TEST_F(FormatBatch, UnknownTypesArePrintedAsMessages) {
    put({Begin, "Scope", 1, kT0, t1, nullptr, 0});
    // The first value after the known types; the next record tries the largest one.
    put({static_cast<ZMTrace::TraceType>(4), "Later", 1, kT0 + 100, t1, nullptr, 0});
    put({static_cast<ZMTrace::TraceType>(UINT32_MAX), "Odd", 1, kT0 + 200, t1, "text", 0});
    put({End, "Scope", 1, kT0 + 300, t1, nullptr, 0});
    const std::vector<std::string> lines = format();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(after_label(lines[1]), "[1]  - Later");
    EXPECT_EQ(after_label(lines[2]), "[1]  - Odd: text");
    // The 0.3 usec run from the Begin, so the unknown records between left the scope open.
    EXPECT_EQ(after_label(lines[3]), "[1] \\ Scope  <-- 0.3 usec");
}

// --- The trace file ---

// The file's text with times, durations and statistics figures replaced by fixed marks.
std::string normalised(const std::string& text) {
    std::string result;
    for (std::string line : zm_test::split_lines(text)) {
        for (const char* stamp : {"Started: ", "Finished: "}) {
            // A search limited to position 0 tests whether the line starts with the stamp.
            if (line.rfind(stamp, 0) == 0)
                line = std::string(stamp) + "TIME";
        }
        // The digit tells a trace line from the header's "[<Timestamp" line. The cut keeps the
        // blank after the bracket, which gives "[T] AA".
        if (line.size() > 1 && line[0] == '[' && std::isdigit(static_cast<unsigned char>(line[1])))
            line = "[T]" + line.substr(line.find("] ") + 1);
        // Searched after the timestamp is replaced, since that shifts the positions. The header's
        // own "<-- <duration, usec>" is left alone, because it does not end in " usec".
        const size_t duration = line.find("<-- ");
        const size_t figures = line.find(" = [");
        if (duration != std::string::npos && ends_with(line, " usec"))
            line = line.substr(0, duration) + "<-- D usec";
        else if (figures != std::string::npos && ends_with(line, "] usec"))
            line = line.substr(0, figures) + " = [S] usec";
        result += line + "\n";
    }
    return result;
}

// Begins with two line feeds because the option line before it already ends with its own, so two
// blank lines follow the options.
const char* const kHeaderTail =
    "\n\nLine format:\n"
    "[<Timestamp, us>:<delta, us] <thread ID> [<level>] <type> <name>: <message> <-- <duration, "
    "usec>\n"
    "* in first position means timing of this trace point is distorted by forced file flush\n\n";

// Call it once the records are drained, when the writer has chosen the file name. The mutex is
// held just for copying the name, not while reading the file. The path is handed out because the
// caller needs it after the facility is gone.
std::string read_trace_file(TracingFacility& facility, std::string* path) {
    {
        std::lock_guard<std::mutex> lock(facility.mutex);
        *path = facility.traceFileName;
    }
    return zm_test::read_file(*path);
}

TEST(TraceFile, HeaderStatisticsAndFooter) {
    zm_test::TempHome home;
    // The configuration has to be in place before the facility is created and the groups are
    // registered.
    zm_test::write_trace_config(home.path(),
                                "Short = basic\nQuiet = none\n"
                                "AGroupNameOfFortyCharactersForTheHeader_ = Detailed\n"
                                "__TraceStatisticsEnable = yes\n__TraceImmediateFlush = yes\n");
    auto facility = std::make_unique<TracingFacility>();
    unsigned levels[3] = {};
    facility->registerGroup(&levels[0], "Short");
    facility->registerGroup(&levels[1], "Quiet");
    // The 40-character name is wider than the header's column: it moves the "=" to the right and
    // is not cut. "Quiet" is set to none and so is absent from the list.
    facility->registerGroup(&levels[2], "AGroupNameOfFortyCharactersForTheHeader_");
    { ZMTrace::Tracer scope(facility.get(), &levels[0], "Scope", 1, nullptr); }
    zm_test::wait_drained(*facility);
    std::string path;
    read_trace_file(*facility, &path);
    // Destroying the facility writes the statistics and the footer, so the file is complete only
    // after this.
    facility.reset();
    EXPECT_EQ(path, zm_test::traces_dir(home.path()) + "zm_trace.trace_tests.txt");
    EXPECT_EQ(normalised(zm_test::read_file(path)),
              std::string("----------------------------------------\n"
                          "Started: TIME\n\n"
                          "Enabled trace groups:\n"
                          "  Short                            = Basic\n"
                          "  AGroupNameOfFortyCharactersForTheHeader_ = Detailed\n\n"
                          "Trace statistics enabled\n"
                          "Immediate flush enabled (NOTE: this option degrades performance)\n") +
                  kHeaderTail +
                  "[T] AA [1] / Scope\n"
                  "[T] AA [1] \\ Scope  <-- D usec\n"
                  "\n--------------Statistics--------------\n\n"
                  "Scope = [S] usec\n"
                  "\nFinished: TIME\n\n"
                  "\n--------------end of trace--------------\n");
}

TEST(TraceFile, NoGroupsAndEmptyStatistics) {
    zm_test::TempHome home;
    zm_test::write_trace_config(home.path(), "__TraceStatisticsEnable = yes\n");
    auto facility = std::make_unique<TracingFacility>();
    unsigned level = 0;
    facility->registerGroup(&level, "Quiet");
    // A level-0 record is written although no group is enabled. Being a message and not a scope,
    // it leaves the statistics with a heading and no entries.
    facility->tracePrintfDo(Message, "Note", 0, "%s", "hello");
    zm_test::wait_drained(*facility);
    std::string path;
    read_trace_file(*facility, &path);
    facility.reset();
    EXPECT_EQ(normalised(zm_test::read_file(path)),
              std::string("----------------------------------------\n"
                          "Started: TIME\n\n"
                          "Enabled trace groups:\n  <none>\n\n"
                          "Trace statistics enabled\n") +
                  kHeaderTail +
                  "[T] AA [0] - Note: hello\n"
                  "\n--------------Statistics--------------\n\n"
                  "\nFinished: TIME\n\n"
                  "\n--------------end of trace--------------\n");
}

// A flush is requested by a level-0 record, or by any record with immediate flush on.
TEST(TraceFile, FlushRequestsReachTheFileWhileTracing) {
    for (const bool immediate : {false, true}) {
        SCOPED_TRACE(immediate ? "immediate flush" : "level 0");
        zm_test::TempHome home;
        auto facility = std::make_unique<TracingFacility>();
        facility->immediateFlush = immediate;
        // Level 2 with immediate flush shows that the option alone is enough; without it, level 0
        // has to make the request.
        facility->traceDo(Message, "Flushed", immediate ? 2 : 0, nullptr, 0);
        zm_test::wait_drained(*facility);
        std::string path;
        std::string text = read_trace_file(*facility, &path);
        // Drained records may not be flushed yet, so the file is read again for up to 100 x 5 ms.
        // The facility stays alive throughout, so closing cannot be what brought the text there.
        for (int i = 0; i < 100 && text.find("- Flushed") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            text = zm_test::read_file(path);
        }
        EXPECT_NE(text.find("- Flushed"), std::string::npos);
    }
}

// A record whose flush request comes while the writer is inside the batch before it still
// reaches the file by a flush, not only at close.
TEST(TraceFile, RecordArrivingDuringABatchIsFlushed) {
    for (const bool immediate : {false, true}) {
        SCOPED_TRACE(immediate ? "immediate flush" : "level 0");
        HeldOutput output;
        std::ostream out(&output);
        auto facility = std::make_unique<TracingFacility>();
        facility->useOwnStream = false;
        facility->outStream = &out;
        facility->immediateFlush = immediate;
        const unsigned level = immediate ? 2 : 0;

        // Has to come before the first record, so that the writer stops inside that record's
        // write.
        output.hold();
        facility->traceDo(Message, "First", level, nullptr, 0);
        output.wait_until_writing();
        // Needs its own thread: the call can wait for the writer, which stays held until this
        // thread releases it.
        std::thread second([&] { facility->traceDo(Message, "Second", level, nullptr, 0); });
        // A nonzero type means the slot is filled. "First" took slot 0, so "Second" is in slot 1.
        while (__atomic_load_n(&facility->ring[1].type, __ATOMIC_ACQUIRE) == 0)
            std::this_thread::yield();
        // The record is stored; its flush request follows at once, then it waits for the writer.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Must precede the join, as the second thread may be waiting for the held writer.
        output.release();
        second.join();

        // Longer than the writer's one-second wait, so that only a missing flush fails.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // Looks at flushed text only; text that was written but not flushed does not end the wait.
        while (output.flushed().find("- Second") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_NE(output.flushed().find("- First"), std::string::npos);
        EXPECT_NE(output.flushed().find("- Second"), std::string::npos);
        // Only after the checks, because closing would deliver the text even if the flush had been
        // missed.
        facility.reset();
    }
}

TEST(TraceFile, NothingRecordedCreatesNoFileAndNoThread) {
    zm_test::TempHome home;
    auto facility = std::make_unique<TracingFacility>();
    unsigned level = 0;
    facility->registerGroup(&level, "Quiet");
    // Registering a group alone must not start the writer.
    EXPECT_FALSE(ZMTrace::worker_exists(facility->workerThread));
    // The file is looked for after destruction, so closing an unused facility must not create one
    // either.
    facility.reset();
    EXPECT_FALSE(
        std::filesystem::exists(zm_test::traces_dir(home.path()) + "zm_trace.trace_tests.txt"));
}

TEST(TraceFile, UnusableTracesDirectoryKeepsTracingAndRetries) {
    zm_test::TempHome home;
    // The directory's path without its trailing slash, so that a file can take its name.
    const std::filesystem::path traces =
        std::filesystem::path(zm_test::traces_dir(home.path())).parent_path();
    // Creates only the parents, so that the next line can put a regular file where the directory
    // belongs. That stream is a temporary and is closed at the end of its statement.
    std::filesystem::create_directories(traces.parent_path());
    std::ofstream(traces) << "not a directory";
    auto facility = std::make_unique<TracingFacility>();
    // Standard output shows that records are still processed while the file cannot be opened.
    facility->traceToStdout = true;
    testing::internal::CaptureStdout();
    facility->traceDo(Message, "Lost", 0, nullptr, 0);
    zm_test::wait_drained(*facility);
    EXPECT_FALSE(facility->ownStream.is_open());

    // Once the directory can be made, the next batch opens the file.
    std::filesystem::remove(traces);
    facility->traceDo(Message, "Kept", 0, nullptr, 0);
    zm_test::wait_drained(*facility);
    std::string path;
    read_trace_file(*facility, &path);
    facility.reset();
    // Read after the reset, when the writer has nothing more to print.
    const std::string json = testing::internal::GetCapturedStdout();
    EXPECT_NE(json.find("\"message\":\"Lost\""), std::string::npos);
    EXPECT_NE(json.find("\"message\":\"Kept\""), std::string::npos);
    const std::string text = zm_test::read_file(path);
    // A record formatted while there was no file is not kept for later: it appears on standard
    // output only.
    EXPECT_EQ(text.find("- Lost"), std::string::npos);
    EXPECT_NE(text.find("- Kept"), std::string::npos);
    // A file opened late still gets its regular ending.
    EXPECT_NE(text.find("--------------end of trace--------------"), std::string::npos);
}

}  // namespace
