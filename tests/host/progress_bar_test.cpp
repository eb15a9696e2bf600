// The progress line fitted to the terminal, redrawn on one line of a terminal, and how it reaches
// a stream: nothing off a terminal, plain lines on a dumb one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "progress_bar.h"

namespace zm_host {
namespace {

TEST(ProgressLine, FitsTheTerminalAndShowsRateAndTimeLeft) {
    struct Case {
        uint64_t done;
        uint64_t done_at_start;
        double elapsed;
        ProgressUnit unit;
        size_t columns;
        std::string line;
    };
    const Case cases[] = {
        {500, 0, 0.5, frames_unit, 120,
         "[##########..............................] 500/2000 frames  25%  1000 frames/s  0:02 "
         "left"},
        {500, 0, 0.0, frames_unit, 80,
         "[##########..............................] 500/2000 frames  25%"},
        // Narrower: the bar shrinks, then goes; then the rate and the time left go.
        {1000, 0, 1.0, frames_unit, 66,
         "[#######........] 1000/2000 frames  50%  1000 frames/s  0:01 left"},
        {1000, 0, 1.0, frames_unit, 50, "1000/2000 frames  50%  1000 frames/s  0:01 left"},
        // Then the line is written tight to keep the rate and the time left, and only then they go.
        {1000, 0, 1.0, frames_unit, 40, "1000/2000 50% 1000 frames/s 0:01 left"},
        {1000, 0, 1.0, frames_unit, 38, "1000/2000 50% 1000 frames/s 0:01 left"},
        // Then the time left goes, then the rate, then the unit and the percentage; a part goes
        // whole, so no number is ever cut.
        {1000, 0, 1.0, frames_unit, 37, "1000/2000 frames  50%  1000 frames/s"},
        {1000, 0, 1.0, frames_unit, 30, "1000/2000 50% 1000 frames/s"},
        {1000, 0, 1.0, frames_unit, 27, "1000/2000 frames  50%"},
        {1000, 0, 1.0, frames_unit, 20, "1000/2000 50%"},
        {1000, 0, 1.0, frames_unit, 10, "1000/2000"},
        {1000, 0, 1.0, frames_unit, 9, "50%"},
        {1000, 0, 1.0, frames_unit, 3, ""},
        // The rate counts only what was done since the clock started.
        {1500, 1000, 0.5, frames_unit, 55, "1500/2000 frames  75%  1000 frames/s  0:01 left"},
        {2500, 0, 1.0, frames_unit, 30, "2000/2000 100% 2000 frames/s"},
        {1'000'000, 0, 0.5, megabytes_unit, 60,
         "[##########..........] 1.0/2.0 MB  50%  2.0 MB/s  0:01 left"},
        {1'000'000, 0, 0.5, megabytes_unit, 37, "1.0/2.0 MB  50%  2.0 MB/s  0:01 left"},
        {1'000'000, 0, 0.5, megabytes_unit, 31, "1.0/2.0 50% 2.0 MB/s 0:01 left"},
    };
    for (const Case& c : cases) {
        const std::string line = progress_line(c.done, c.unit.per_unit == 1 ? 2000 : 2'000'000,
                                               c.done_at_start, c.elapsed, c.unit, c.columns);
        EXPECT_EQ(line, c.line) << c.columns;
        EXPECT_LT(line.size(), c.columns);
    }
    EXPECT_EQ(progress_line(0, 7200 * 1000, 0, 1.0, frames_unit, 0), "");
}

// A pseudo-terminal 40 columns wide: every redraw returns to the start of the one line, stays
// within the width, and only finish() ends the line.
TEST(ProgressBar, RedrawsOneLineOnATerminal) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::FILE* terminal = std::fopen(ptsname(master), "w");
    ASSERT_NE(terminal, nullptr);
    winsize size{};
    size.ws_col = 40;
    ASSERT_EQ(ioctl(fileno(terminal), TIOCSWINSZ, &size), 0);

    ProgressBar bar(terminal, 10);
    ASSERT_TRUE(bar.enabled());
    bar.note("Configuring a model whose name is longer than the terminal is wide ...");
    bar.update(0);
    bar.finish(10);
    std::fclose(terminal);

    // The terminal passes the output on asynchronously: wait for it, a second at the most.
    std::string shown;
    pollfd readable{master, POLLIN, 0};
    while (shown.find('\n') == std::string::npos && poll(&readable, 1, 1000) == 1) {
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        shown.append(buffer, static_cast<size_t>(got));
    }
    close(master);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
    EXPECT_NE(shown.find("\rConfiguring a model whose name is longe\033[K"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("10/10 100% "), std::string::npos) << shown;  // tight, to keep the rate
    EXPECT_NE(shown.find(" left\033[K"), std::string::npos) << shown;
    std::istringstream redraws(shown);
    std::string redraw;
    while (std::getline(redraws, redraw, '\r')) {
        const size_t erase = redraw.find("\033[K");
        EXPECT_LT(erase == std::string::npos ? redraw.size() : erase, 40u) << redraw;
    }

    std::FILE* file = std::tmpfile();
    ProgressBar silent(file, 10);
    EXPECT_FALSE(silent.enabled());
    silent.note("Configuring");
    silent.finish(10);
    EXPECT_EQ(std::ftell(file), 0);
    std::fclose(file);
}

TEST(ProgressStyle, FollowsTheTerminalAndTerm) {
    EXPECT_EQ(progress_style(false, "xterm"), ProgressStyle::none);
    EXPECT_EQ(progress_style(false, "dumb"), ProgressStyle::none);
    EXPECT_EQ(progress_style(true, "xterm-256color"), ProgressStyle::redraw);
    EXPECT_EQ(progress_style(true, nullptr), ProgressStyle::redraw);
    EXPECT_EQ(progress_style(true, "dumb"), ProgressStyle::lines);
}

// Plain lines: one per draw, each ended, no carriage return and no escape anywhere.
TEST(ProgressStyle, PlainLinesCarryNoEscapes) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    ASSERT_NE(stream, nullptr);
    {
        ProgressBar bar(stream, 10, frames_unit, ProgressStyle::lines);
        EXPECT_TRUE(bar.enabled());
        bar.note("Configuring model ...");
        bar.update(3);
        bar.finish(10);
    }
    std::fclose(stream);
    const std::string shown(text, size);
    std::free(text);
    EXPECT_EQ(shown.find('\r'), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\033'), std::string::npos) << shown;
    EXPECT_EQ(shown.rfind("Configuring model ...\n", 0), 0u) << shown;
    EXPECT_NE(shown.find("10/10 frames 100%"), std::string::npos) << shown;
    EXPECT_EQ(shown.back(), '\n');
}

}  // namespace
}  // namespace zm_host
