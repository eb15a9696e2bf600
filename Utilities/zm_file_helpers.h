#pragma once

// Placement of the per-user files (log and trace files) and the advisory locks that mark a file
// as in use by a running process.

#include <fstream>
#include <string>

namespace ZM::FileHelper {

// `path` in normal form (repeated slashes collapsed) with exactly one trailing slash;
// empty for an empty `path`.
std::string path_with_slash(const std::string& path);

// The per-user data directory ($HOME/.local/share/Zelmora/, or <tmp>/Zelmora/ without a home),
// created on demand. Throws std::filesystem::filesystem_error when it cannot be created.
std::string appdata_zm_dir();

// Directory (with a trailing slash, or empty) and stem of this library's file, or of the running
// program when `forExecutable` is true or the library's file name is unknown. Null pointers are
// skipped.
void module_path(std::string* dir, std::string* name, bool forExecutable);

// A path in `dir` for a file named like `name` that no other running process has locked: the
// name itself, or the name with ".1" .. ".99" before its extension. An unlocked previous file of
// the chosen name is renamed to the ".bak" name first. The chosen file is created and locked for
// this process until lockFileStreamUnderlyingFileHandle takes the lock over on the stream opened
// on it, so two processes choosing at once never get the same file. After 100 names in use the
// plain name is returned, unlocked.
std::string notUsedFileInDirBackupAndGet(const std::string& dir, const std::string& name);

// Takes an exclusive advisory lock on the file behind the open `stream`, held until the stream
// closes it. A lock held by another process is ignored: the stream is then used unlocked.
void lockFileStreamUnderlyingFileHandle(std::ofstream& stream);

}  // namespace ZM::FileHelper
