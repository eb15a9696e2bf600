#pragma once

// Placement of the per-user files (log and trace files) and the advisory locks that mark a file
// as in use by a running process.

#include <cstddef>
#include <fstream>
#include <optional>
#include <string>

namespace ZM::FileHelper {

// `path` in normal form (repeated slashes collapsed) with exactly one trailing slash;
// empty for an empty `path`.
std::string path_with_slash(const std::string& path);

// The per-user data directory, created on demand (directories this creates get mode 0700):
// $HOME/.local/share/Zelmora/ for an absolute HOME (or, with HOME unset, the password entry's
// home), else the fallback <tmp>/Zelmora-<uid>/, used only while it is a directory owned by this
// user that no one else can write (<tmp> being an absolute TMPDIR, else /tmp). A home-based
// directory is used only while every directory from it up to the root belongs to this user or
// root and no other user can write it (sticky ones such as /tmp aside). Throws
// std::filesystem::filesystem_error when it cannot be created or is refused.
std::string appdata_zm_dir();

// Directory (with a trailing slash, or empty) and stem of this library's file, or of the running
// program when `forExecutable` is true or the library's file name is unknown. Null pointers are
// skipped.
void module_path(std::string* dir, std::string* name, bool forExecutable);

// A path in `dir` for a file named like `name` that no other running process has locked: the
// name itself, or the name with ".1" .. ".99" before its extension. An unlocked previous regular
// file of the chosen name is renamed to the ".bak" name first; a name taken by anything else (a
// link, a FIFO) is passed over. The chosen file is created (mode 0600) and locked by this thread
// until openChosenFile opens a stream on it, so two processes choosing at once never get the
// same file. Empty when no name can be had: all 100 are held, or the directory gives no file.
std::string notUsedFileInDirBackupAndGet(const std::string& dir, const std::string& name);

// Opens `stream` for writing on the very file this thread's last notUsedFileInDirBackupAndGet
// created and locked as `path`, with the lock passed on to the stream (held until it closes).
// Nothing is created or truncated by name. False, with the stream closed and failed, for any
// other path (an empty one included) or when the open fails.
bool openChosenFile(std::ofstream& stream, const std::string& path);

// Takes an exclusive advisory lock on the file behind the open `stream`, held until the stream
// closes it. A lock held by another process is ignored: the stream is then used unlocked.
void lockFileStreamUnderlyingFileHandle(std::ofstream& stream);

// The first `limit` bytes of `path` when it is a regular file (a link to one is followed);
// nothing when it cannot be opened or read, or is anything else (a FIFO, a device, a
// directory). Opened without blocking, so a FIFO cannot hold the caller.
std::optional<std::string> readRegularFile(const std::string& path, size_t limit);

}  // namespace ZM::FileHelper
