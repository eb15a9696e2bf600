// An output file that is replaced whole or not at all, for tools that convert one file into
// another.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace zm_host {

// Writes to a temporary file beside `path` and renames it over `path` only in commit(), so that
// a failure or a refused input leaves an existing file untouched and no half-written one. The
// temporary file is removed when the object goes without commit(). A link is followed: its
// target is replaced. An existing output that is no regular file (/dev/null, a FIFO) is written
// directly, since it cannot be replaced.
class ReplacedFile {
public:
    // Throws HostError when `path` is the file `input` describes (the same device and inode,
    // also through links) or when the file cannot be created.
    ReplacedFile(const std::string& path, const struct stat& input);
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    std::ostream& stream() { return *m_stream; }

    // Writes out what is buffered and puts the file in place. Throws HostError ("cannot write
    // PATH: reason") when a write, the close or the rename fails.
    void commit();

private:
    class Buffer;

    [[noreturn]] void fail(int error) const;

    std::string m_given;      // the path as given, for messages
    std::string m_path;       // the file replaced: the given path with its links followed
    std::string m_temporary;  // empty when writing directly
    int m_descriptor = -1;
    std::unique_ptr<Buffer> m_buffer;
    std::unique_ptr<std::ostream> m_stream;
};

}  // namespace zm_host
