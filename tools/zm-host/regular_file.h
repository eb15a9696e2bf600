// The files zm-host reads itself, the model description and the trace, opened so that only a
// regular file gets read: a FIFO would block and a device such as /dev/zero never ends.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace zm_host {

class RegularFile {
public:
    // Opens `path` for reading without blocking (opening a FIFO with no writer would block) and
    // checks the opened descriptor. Throws HostError naming `what` ("model file", say) when the
    // file cannot be opened or is no regular file.
    RegularFile(const std::string& path, const std::string& what);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // The size when the file was opened.
    uint64_t size() const { return m_size; }

    // The file's text from its start, buffered and seekable. A read that fails throws
    // HostError out of the stream's operations.
    std::istream& stream();

private:
    class Buffer;

    int m_descriptor;
    uint64_t m_size = 0;
    std::unique_ptr<Buffer> m_buffer;
    std::unique_ptr<std::istream> m_stream;
};

}  // namespace zm_host
