// How the progress reaches a stream: nothing off a terminal, plain lines on a dumb one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "progress_bar.h"

namespace zm_host {
namespace {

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
