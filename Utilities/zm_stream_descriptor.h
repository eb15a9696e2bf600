#pragma once

// The operating-system descriptor behind a libstdc++ file stream, which the standard streams do
// not reveal: for taking advisory locks on it and for letting go of a file inherited over fork.

#include <fstream>

namespace ZM::StreamDescriptor {

// The descriptor of the open file behind `buffer`; -1 when it has none.
int of(std::filebuf& buffer);

// Closes `stream` without a byte reaching its file: the descriptor is pointed at /dev/null
// first, so whatever the buffer still holds goes there. For a stream inherited over fork, whose
// open file (and the advisory lock on it) stays with the parent. The stream is left closed and
// in a good state.
void closeWithoutWriting(std::ofstream& stream);

}  // namespace ZM::StreamDescriptor
