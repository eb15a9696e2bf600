// Reads a trace file line by line in large blocks, for the tools that stream over traces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string_view>
#include <vector>

namespace zm_host {

// The longest line a trace file may hold, line feed left out. A record's text line is at most
// 2047 bytes, but one cut at that length loses its line feed and runs into the next record, so
// a line holds room for hundreds of such records; a longer one is taken as damage (a tail of
// zero bytes after a crash, say) or as no trace at all.
constexpr size_t longest_trace_line_bytes = size_t{1} << 20;

// Called now and then with the bytes read so far.
using TraceReadProgress = std::function<void(uint64_t bytes_read)>;

// Hands out the lines of a stream without their line feeds, and tells the progress callback
// about every further mebibyte. It reads no more than one longest line ahead, so a line longer
// than longest_trace_line_bytes ends the reading with an error (naming its line number) before
// more of it is read.
class TraceLineReader {
public:
    TraceLineReader(std::istream& in, uint64_t bytes_before, const TraceReadProgress& progress);

    // The next line, valid until the next call; false at the end of the stream.
    bool next(std::string_view* line);

    // The bytes read so far, `bytes_before` included.
    uint64_t bytes() const { return m_bytes; }

private:
    bool refill();

    std::streambuf& m_in;
    uint64_t m_bytes;
    uint64_t m_reported;
    const TraceReadProgress& m_progress;
    std::vector<char> m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;
    bool m_at_end = false;
    uint64_t m_line_number = 0;
};

}  // namespace zm_host
