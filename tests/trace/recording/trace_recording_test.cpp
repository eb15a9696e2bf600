// The recording side's levels, waits, cuts and wrap-around, read back after the writer stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "captured_facility.h"
#include "text_lines.h"
#include "trace_test_support.h"
#include "trace_worker_handle.h"
#include "zm_trace.h"

namespace {

using trace_test::after_label;
using zm_test::CapturedFacility;
using ZMTrace::Message;
using ZMTrace::TracingFacility;

// Scopes and messages are recorded into a captured facility, and the lines its writer produced are
// compared after finish(). Ring and arena positions, the arena's bytes and the worker's existence
// are looked at before finish() is called. Where a test needs a full ring or no writer, it brings
// that about by holding the facility's mutex or replacing the function that starts the writer.
TEST(TraceRecording, TracerFollowsTheLevelAtEachEnd) {
    CapturedFacility facility;
    unsigned group = 0;
    { ZMTrace::Tracer off(facility.get(), &group, "Off", 1, nullptr); }
    { ZMTrace::Tracer always(facility.get(), &group, "Always", 0, nullptr); }
    {
        // The level is compared again when the scope ends: Lowered enters at 2 and is silent at 1,
        // so no exit line is expected for it.
        group = 2;
        ZMTrace::Tracer lowered(facility.get(), &group, "Lowered", 2, nullptr);
        group = 1;
    }
    {
        // The group is still at 1 here, so the entry is not recorded; at 3 the exit is, and the
        // question mark shows that it has no entry.
        ZMTrace::Tracer raised(facility.get(), &group, "Raised", 2, nullptr);
        group = 3;
    }
    { ZMTrace::Tracer formatted(facility.get(), &group, "Formatted", 1, "n=%d", 7); }
    std::vector<std::string> rest;
    for (const std::string& line : facility.finish())
        rest.push_back(after_label(line));
    // Formatted is indented by one space more than Always, as Lowered's entry before it was never
    // closed.
    const std::vector<std::string> expected = {"[0] / Always",          "[0] \\ Always  <-- ",
                                               "[2] / Lowered",         "[2] ?\\ Raised",
                                               "[1]  / Formatted: n=7", "[1]  \\ Formatted  <-- "};
    // The sizes must agree before the loop indexes both lists. Only the beginnings are compared,
    // since text may follow the arrow of an exit line.
    ASSERT_EQ(rest.size(), expected.size());
    for (size_t i = 0; i < rest.size(); ++i)
        EXPECT_EQ(rest[i].substr(0, expected[i].size()), expected[i]);
}

TEST(TraceRecording, MessagesAreCutTo2047Characters) {
    CapturedFacility facility;
    const std::string exact(2047, 'e');
    const std::string longer(3000, 'l');
    facility->tracePrintfDo(Message, "M", 0, "%s", exact.c_str());
    facility->tracePrintfDo(Message, "M", 0, "%s", longer.c_str());
    // An embedded NUL ends the text; the space behind it is released with the next message.
    facility->tracePrintfDo(Message, "M", 0, "a%cb", 0);
    facility->tracePrintfDo(Message, "M", 0, "after");
    zm_test::wait_drained(*facility);
    const char* arena = facility->textArena;
    EXPECT_EQ(std::string(arena), exact);
    EXPECT_EQ(std::string(arena + 2048), longer.substr(0, 2047));
    // Each message takes its kept characters and a terminator: 2047 + 1 twice, "a", NUL and "b"
    // with 3 + 1, and "after" with 5 + 1, together 4108 bytes.
    EXPECT_EQ(facility->arenaWritePos.load(), 2048u + 2048u + 4u + 6u);
    EXPECT_EQ(facility->arenaReadPos.load(), facility->arenaWritePos.load());
    const std::vector<std::string> lines = facility.finish();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(after_label(lines[2]), "[0] - M: a");
    EXPECT_EQ(after_label(lines[3]), "[0] - M: after");
}

TEST(TraceRecording, MessagesKeepTheirTextAcrossTheArenaEnd) {
    CapturedFacility facility;
    // With an arena of 100000 bytes, 66 texts fill 99000, so the 67th no longer fits in the 1000
    // left. Changing the letter with each message makes text overwritten by a neighbour visible.
    constexpr int kMessages = 140;  // 2.1 arenas of 1500-byte texts
    for (int i = 0; i < kMessages; ++i) {
        const std::string text(1499, static_cast<char>('a' + i % 26));
        facility->tracePrintfDo(Message, "Wrap", 0, "%s", text.c_str());
    }
    // The write position keeps growing past the capacity instead of starting again at 0, so it
    // tells how much was stored in all.
    EXPECT_GT(facility->arenaWritePos.load(), 2 * facility->arenaCapacity);
    const std::vector<std::string> lines = facility.finish();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kMessages));
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(after_label(lines[i]),
                  "[0] - Wrap: " + std::string(1499, static_cast<char>('a' + i % 26)))
            << i;
}

TEST(TraceRecording, RecordWaitsWith9999Outstanding) {
    CapturedFacility facility;
    // This record is written out before the stall, so exactly the 9999 fillers are outstanding
    // when Late arrives at the ring of 10000.
    facility->traceDo(Message, "First", 0, nullptr, 0);
    zm_test::wait_drained(*facility);
    std::atomic<bool> stored{false};
    std::thread late;
    {
        // The writer needs the mutex for every batch.
        std::lock_guard<std::mutex> stall(facility->mutex);
        for (int i = 0; i < 9999; ++i)
            facility->traceDo(Message, "Filler", 1, nullptr, 0);
        late = std::thread([&] {
            facility->traceDo(Message, "Late", 1, nullptr, 0);
            stored = true;
        });
        // Gives the late thread time to reach the full ring; it must not get its record in while
        // the writer is stalled.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(stored.load());
    }
    // The join has to follow the release of the mutex: Late waits for space that the writer can
    // only make once it gets the mutex.
    late.join();
    const std::vector<std::string> lines = facility.finish();
    ASSERT_EQ(lines.size(), 10001u);
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        ASSERT_EQ(lines[i][0], '[') << i;
    // The asterisk in place of the bracket marks the record that had to wait.
    EXPECT_EQ(lines.back()[0], '*');
    EXPECT_NE(lines.back().find("- Late"), std::string::npos);
}

TEST(TraceRecording, WithoutAWriterRecordingThreadsDrainTheRing) {
    // Installed before the facility exists and removed after it is gone, so each attempt to start
    // a writer meets the error a failed std::thread would throw.
    const trace_test::ScopedWriterSpawner failing([](TracingFacility*) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    CapturedFacility facility;
    // Two and a half times the ring's 10000 slots, so recording would stall for good unless the
    // recording thread itself emptied the ring.
    constexpr int kRecords = 25000;
    for (int i = 0; i < kRecords; ++i)
        facility->tracePrintfDo(Message, "NoWriter", 1, "%d", i);
    EXPECT_FALSE(ZMTrace::worker_exists(facility->workerThread));
    const std::vector<std::string> lines = facility.finish();  // the rest by the destruction
    ASSERT_EQ(lines.size(), static_cast<size_t>(kRecords));
    for (int i = 0; i < kRecords; ++i) {
        const std::string rest = after_label(lines[static_cast<size_t>(i)]);
        ASSERT_EQ(rest, "[1] - NoWriter: " + std::to_string(i));
    }
}

}  // namespace
