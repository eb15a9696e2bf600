// A descriptor-backed stream buffer that keeps the first write error, and the create, rename
// and clean-up around it, all relative to the output's directory opened once, so that the
// temporary file and the name it replaces are in the same directory whatever happens to the
// path meanwhile.
#include "replaced_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "host_error.h"

namespace zm_host {

namespace {

// The block size is also the limit from which a single write bypasses the block.
constexpr size_t buffer_bytes = size_t{1} << 16;
constexpr int name_attempts = 100;

// The temporary file's name: hidden, the output's name cut so that the whole stays a valid file
// name, and random letters no other user can guess ahead to plant something there first.
std::string temporary_name(const std::string& name) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    constexpr size_t random_letters = 8;
    const std::string suffix = ".tmp";
    std::random_device source;
    std::string random;
    for (size_t i = 0; i < random_letters; ++i) {
        // The array's size includes the closing NUL, hence the minus one: the remainder picks one
        // of 36 characters.
        random += letters[source() % (sizeof letters - 1)];
    }
    // With a NAME_MAX of 255, the two dots, 8 random letters and 4 bytes of suffix leave 241 bytes
    // for the output's name.
    const size_t room = NAME_MAX - (2 + random_letters + suffix.size());
    return "." + name.substr(0, room) + "." + random + suffix;
}

std::string kind_of(mode_t mode) {
    return S_ISFIFO(mode)                   ? "a FIFO"
           : S_ISDIR(mode)                  ? "a directory"
           : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
           : S_ISSOCK(mode)                 ? "a socket"
                                            : "no regular file";
}

// An inode number is unique only within its device, so both must match.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// Collects small writes in a block and passes them to the descriptor, which it uses but does not
// close. After a failed write the error stays set, and every later flush fails too.
class ReplacedFile::Buffer : public std::streambuf {
public:
    explicit Buffer(int descriptor) : m_descriptor(descriptor), m_block(buffer_bytes) {
        setp(m_block.data(), m_block.data() + m_block.size());
    }

    // The errno of the first failed write, 0 while all went well.
    int error() const { return m_error; }

protected:
    // Reached when the block is full. Once sync has emptied it there is room for the character; an
    // eof argument stores nothing and still reports success.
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
        // A write of a block or more goes straight to the descriptor, after the pending bytes so
        // that the order holds.
        if (sync() != 0 || !write_all(data, static_cast<size_t>(count))) {
            return 0;
        }
        return count;
    }

    int sync() override {
        // The count must be taken before setp moves the write position back to the start.
        const auto pending = static_cast<size_t>(pptr() - pbase());
        setp(m_block.data(), m_block.data() + m_block.size());
        return write_all(m_block.data(), pending) ? 0 : -1;
    }

private:
    // Loops because write may take only part: if 4 of 10 bytes go out, the next round offers the
    // other 6. An interrupted call is repeated; any other error ends the loop.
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

// All checks on the existing name come before the temporary file is created, so a refused output
// leaves nothing behind.
ReplacedFile::ReplacedFile(const std::string& path, const struct stat& input) : m_given(path) {
    const size_t slash = path.rfind('/');
    m_name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (m_name.empty() || m_name == "." || m_name == "..") {
        throw UsageError("the output " + path + " names a directory; name a file");
    }
    // The slash is kept so that "/out" yields the directory "/" and not an empty path.
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    m_directory = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_directory < 0) {
        fail(errno);
    }
    // The destructor does not run for an object whose constructor throws, so the directory has to
    // be closed here.
    try {
        struct stat named {};
        // When the lookup fails, as it does for a new name, the checks are skipped.
        if (::fstatat(m_directory, m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
            // Following a link here only looks; nothing is opened through it.
            struct stat followed {};
            if (same_file(named, input) ||
                (::fstatat(m_directory, m_name.c_str(), &followed, 0) == 0 &&
                 same_file(followed, input))) {
                throw HostError("the output " + path +
                                " is the trace file itself; choose another file");
            }
            if (!S_ISREG(named.st_mode) && !S_ISLNK(named.st_mode)) {
                throw UsageError("the output " + path + " is " + kind_of(named.st_mode) +
                                 ", not a regular file; name a regular file or a new one");
            }
        }
        // An input of mode 0644 gives 0600, one of 0440 gives 0400. The mode does not restrict the
        // descriptor that creates the file, so writing works even with 0400.
        create_temporary(static_cast<mode_t>(0600 & input.st_mode));
    } catch (...) {
        ::close(m_directory);
        throw;
    }
    m_buffer = std::make_unique<Buffer>(m_descriptor);
    m_stream = std::make_unique<std::ostream>(m_buffer.get());
}

void ReplacedFile::create_temporary(mode_t mode) {
    for (int attempt = 0; attempt < name_attempts && m_descriptor < 0; ++attempt) {
        m_temporary = temporary_name(m_name);
        m_descriptor = ::openat(m_directory, m_temporary.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only a name already taken is worth another try with new letters; other errors would
        // recur.
        if (m_descriptor < 0 && errno != EEXIST) {
            break;
        }
    }
    if (m_descriptor < 0) {
        // Saved at once, before another call can change errno.
        const int error = errno;
        m_temporary.clear();
        fail(error);
    }
}

// Without a successful commit this removes the temporary file; after one, only the directory is
// left to close. Text still in the buffer is not written.
ReplacedFile::~ReplacedFile() {
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
    if (!m_temporary.empty()) {
        ::unlinkat(m_directory, m_temporary.c_str(), 0);
    }
    ::close(m_directory);
}

// The order matters: everything is written and the file closed before the rename, so an error in
// either leaves the old file in place.
void ReplacedFile::commit() {
    m_stream->flush();
    // The buffer is asked, not the stream, because it holds the errno for the message, including
    // that of a write that failed earlier.
    if (m_buffer->error() != 0) {
        fail(m_buffer->error());
    }
    const int descriptor = m_descriptor;
    // Cleared before the close, so that the destructor does not close the same number again when
    // close reports an error.
    m_descriptor = -1;
    if (::close(descriptor) != 0) {
        fail(errno);
    }
    // Replaces the name in one step within the directory. On failure the temporary name stays set
    // and the destructor deletes the file.
    if (::renameat(m_directory, m_temporary.c_str(), m_directory, m_name.c_str()) != 0) {
        fail(errno);
    }
    m_temporary.clear();
}

void ReplacedFile::fail(int error) const {
    throw HostError("cannot write " + m_given + ": " + std::strerror(error));
}

}  // namespace zm_host
