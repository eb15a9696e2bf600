// A descriptor-backed stream buffer that keeps the first write error, and the create, rename
// and clean-up around it.
#include "replaced_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host_error.h"

namespace zm_host {

namespace {

// The put area holds 65536 bytes; a single write of at least that size goes past it, straight to
// the descriptor.
constexpr size_t buffer_bytes = size_t{1} << 16;
constexpr int name_attempts = 100;

// The file a path names once its links are followed; the path itself when it does not exist.
std::string link_target(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// Keeps the trailing slash, so a file name can be appended directly: "out/a.json" gives "out/" and
// "a.json" gives "", which stays relative to the current directory.
std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string file_name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

class ReplacedFile::Buffer : public std::streambuf {
public:
    // The descriptor is borrowed: ReplacedFile opens and closes it. Destroying the buffer writes
    // nothing, so bytes still pending are dropped unless the stream was flushed.
    explicit Buffer(int descriptor) : m_descriptor(descriptor), m_block(buffer_bytes) {
        setp(m_block.data(), m_block.data() + m_block.size());
    }

    // The errno of the first failed write, 0 while all went well.
    int error() const { return m_error; }

protected:
    // Runs when the block is full. Once sync() has emptied it there is room for `c`; an eof
    // argument asks for the flush alone.
    int_type overflow(int_type c) override {
        if (sync() != 0) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* data, std::streamsize count) override {
        if (count < static_cast<std::streamsize>(m_block.size())) {
            return std::streambuf::xsputn(data, count);
        }
        // Pending bytes go out first, or the large piece would overtake text written before it.
        if (sync() != 0 || !write_all(data, static_cast<size_t>(count))) {
            return 0;
        }
        return count;
    }

    int sync() override {
        // Taken before setp(), which moves pptr() back to the start of the block and so forgets
        // how much was pending.
        const auto pending = static_cast<size_t>(pptr() - pbase());
        setp(m_block.data(), m_block.data() + m_block.size());
        return write_all(m_block.data(), pending) ? 0 : -1;
    }

private:
    // Continues after short writes: if 4096 of 65536 bytes are taken, the next call offers the
    // other 61440. EINTR is retried. Any other error is kept in m_error, which ends this loop and
    // makes every later call fail without writing.
    bool write_all(const char* data, size_t count) {
        while (count > 0 && m_error == 0) {
            const ssize_t written = ::write(m_descriptor, data, count);
            if (written < 0) {
                if (errno != EINTR) {
                    m_error = errno;
                }
                continue;
            }
            data += written;
            count -= static_cast<size_t>(written);
        }
        return m_error == 0;
    }

    int m_descriptor;
    std::vector<char> m_block;
    int m_error = 0;
};

ReplacedFile::ReplacedFile(const std::string& path, const struct stat& input)
    : m_given(path), m_path(path) {
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    // Compared before anything is opened or created, so a refusal leaves the trace as it was.
    if (exists && existing.st_dev == input.st_dev && existing.st_ino == input.st_ino) {
        throw HostError("the output " + path + " is the trace file itself; choose another file");
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        // m_temporary stays empty on this path, which tells commit() and the destructor that there
        // is nothing to rename or remove.
        m_descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    } else {
        const std::string target = link_target(path);
        for (int attempt = 0; attempt < name_attempts && m_descriptor < 0; ++attempt) {
            // Placed in the target's own directory because rename() cannot cross file systems. For
            // "out/a.json" and process 4711 the first name is "out/.a.json.4711.0.tmp".
            m_temporary = directory_of(target) + "." + file_name_of(target) + "." +
                          std::to_string(::getpid()) + "." + std::to_string(attempt) + ".tmp";
            m_descriptor =
                ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            // Only a name already taken is worth another attempt; a missing directory or a lack of
            // permission would fail the same way again.
            if (m_descriptor < 0 && errno != EEXIST) {
                break;
            }
        }
        if (m_descriptor >= 0 && exists) {
            ::fchmod(m_descriptor, existing.st_mode & 07777);
        }
        m_path = target;
    }
    if (m_descriptor < 0) {
        // Saved at once, since later library calls may change errno.
        const int error = errno;
        m_temporary.clear();
        fail(error);
    }
    m_buffer = std::make_unique<Buffer>(m_descriptor);
    m_stream = std::make_unique<std::ostream>(m_buffer.get());
}

// After a successful commit() the descriptor is -1 and m_temporary is empty, so nothing is left to
// do here.
ReplacedFile::~ReplacedFile() {
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
    }
}

void ReplacedFile::commit() {
    // The stream records a failed flush only in its state bits; the reason comes from the buffer's
    // errno.
    m_stream->flush();
    if (m_buffer->error() != 0) {
        fail(m_buffer->error());
    }
    const int descriptor = m_descriptor;
    // Given up before the close, so that the destructor does not close the same number again when
    // fail() throws.
    m_descriptor = -1;
    if (::close(descriptor) != 0) {
        fail(errno);
    }
    if (!m_temporary.empty()) {
        // If this fails, m_temporary is still set and the destructor removes the file.
        if (::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
            fail(errno);
        }
        m_temporary.clear();
    }
}

void ReplacedFile::fail(int error) const {
    throw HostError("cannot write " + m_given + ": " + std::strerror(error));
}

}  // namespace zm_host
