/*
 * Reaches the descriptor inside a file stream, and uses it to redirect the stream before closing
 * it.
 */
#include "zm_stream_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

namespace ZM::StreamDescriptor {

namespace {

// libstdc++ keeps the open file in the protected member _M_file of std::filebuf.
struct FileBufferAccess : std::filebuf {
    // Naming the member through the derived class passes the protected check, yet the pointer
    // applies to any std::filebuf.
    static int descriptor(std::filebuf& buffer) {
        return (buffer.*&FileBufferAccess::_M_file).fd();
    }
};

}  // namespace

int of(std::filebuf& buffer) { return FileBufferAccess::descriptor(buffer); }

void closeWithoutWriting(std::ofstream& stream) {
    if (!stream.is_open()) {
        return;
    }
    const int inherited = of(*stream.rdbuf());
    const int null_device = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (inherited >= 0 && null_device >= 0) {
        dup2(null_device, inherited);
    }
    if (null_device >= 0) {
        close(null_device);
    }
    // Flushes the buffer through the same descriptor number, which dup2 has redirected by now.
    stream.close();
    stream.clear();
}

}  // namespace ZM::StreamDescriptor
