// A descriptor opened non-blocking and checked with fstat, and a stream buffer reading from it.
#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <streambuf>
#include <utility>

#include "host_error.h"

namespace zm_host {

// Reads the descriptor in blocks and seeks it for the stream.
class RegularFile::Buffer : public std::streambuf {
public:
    // Borrows the descriptor: RegularFile opens and closes it, so the buffer must not be read
    // after its owner is gone.
    Buffer(int descriptor, std::string name) : m_descriptor(descriptor), m_name(std::move(name)) {}

protected:
    // Called when the block is used up. It refills the block and returns the first byte without
    // consuming it; a read interrupted by a signal is repeated.
    int_type underflow() override {
        ssize_t count = 0;
        do {
            count = ::read(m_descriptor, m_block, sizeof m_block);
        } while (count < 0 && errno == EINTR);
        if (count < 0) {
            throw HostError("cannot read " + m_name + ": " + std::strerror(errno));
        }
        if (count == 0) {
            return traits_type::eof();
        }
        setg(m_block, m_block, m_block + count);
        return traits_type::to_int_type(*gptr());
    }

    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode) override {
        if (direction == std::ios_base::cur) {
            // After a 65536-byte block with 100 bytes consumed, a seek by 0 becomes -65436 and
            // lands on 100, the position the stream's reader sees.
            offset -= egptr() - gptr();  // the descriptor is ahead by what is still buffered
        }
        const int whence = direction == std::ios_base::beg   ? SEEK_SET
                           : direction == std::ios_base::cur ? SEEK_CUR
                                                             : SEEK_END;
        const off_t position = ::lseek(m_descriptor, static_cast<off_t>(offset), whence);
        if (position < 0) {
            return pos_type(off_type(-1));
        }
        // Empties the block so that the next read fetches from the new position instead of
        // returning stale bytes.
        setg(m_block, m_block, m_block);
        return pos_type(static_cast<off_type>(position));
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override {
        return seekoff(off_type(position), std::ios_base::beg, mode);
    }

private:
    int m_descriptor;
    std::string m_name;
    char m_block[1 << 16];
};

// O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the S_ISREG
// test then refuses.
RegularFile::RegularFile(const std::string& path, const std::string& what)
    : m_descriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (m_descriptor < 0) {
        throw HostError("cannot open " + what + " " + path + ": " + std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(m_descriptor, &status) != 0) {
        // Saved because close may overwrite errno. The close is explicit since a throwing
        // constructor never runs its destructor.
        const int error = errno;
        ::close(m_descriptor);
        throw HostError("cannot open " + what + " " + path + ": " + std::strerror(error));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(m_descriptor);
        throw HostError(what + " " + path + " is not a regular file");
    }
    m_size = static_cast<uint64_t>(status.st_size);
    m_buffer = std::make_unique<Buffer>(m_descriptor, what + " " + path);
    m_stream = std::make_unique<std::istream>(m_buffer.get());
    // With badbit in the mask, the stream rethrows the HostError from underflow; otherwise it
    // would swallow it and just set the bit.
    m_stream->exceptions(std::ios::badbit);
}

RegularFile::~RegularFile() { ::close(m_descriptor); }

std::istream& RegularFile::stream() { return *m_stream; }

}  // namespace zm_host
