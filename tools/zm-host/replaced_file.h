// An output file that is replaced whole or not at all, for tools that convert one file into
// another.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace zm_host {

// Writes to a temporary file beside `path` and renames it over the name `path` only in
// commit(), so that a failure or a refused input leaves an existing file untouched and no
// half-written one; the temporary file goes when the object goes without commit(). The last
// component of `path` is never resolved: a link there is replaced, not followed, so a link
// another user planted in a shared directory leads nowhere. Only what the user names is
// written: a new file, a regular file or a link put in place of the name.
class ReplacedFile {
public:
    // Opens the directory of `path` and creates the temporary file in it, exclusively and
    // without following a link, with mode 0600 (or the input's, when that is stricter).
    // Throws UsageError when `path` is a FIFO, a device, a directory or a socket (none can be
    // replaced, and writing into one could block or hand the output to its reader), HostError
    // when `path` is the file `input` describes (the same device and inode, also through a
    // link or a hard link) or when the directory or the file cannot be had.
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

    void create_temporary(mode_t mode);
    [[noreturn]] void fail(int error) const;

    std::string m_given;      // the path as given, for messages
    std::string m_name;       // its last component, the name replaced in the directory
    std::string m_temporary;  // the temporary file's name in the directory; empty once gone
    int m_directory = -1;
    int m_descriptor = -1;
    std::unique_ptr<Buffer> m_buffer;
    std::unique_ptr<std::ostream> m_stream;
};

}  // namespace zm_host
