#pragma once

// Which directories on the way to the per-user files this user may rely on: one another user
// could write would let that user swap what the files' names lead to.

#include <sys/stat.h>
#include <unistd.h>

namespace ZM::FileHelper {

// A directory (or a link, judged by its owner) is to be trusted when it belongs to this user or
// to root and no other user can write it, unless it is sticky as /tmp is. Group write is let
// be: many systems give each user a private group and a umask of 002.
inline bool others_can_steer(const struct stat& status) {
    const bool owned = status.st_uid == geteuid() || status.st_uid == 0;
    const bool open_to_others = !S_ISLNK(status.st_mode) && (status.st_mode & S_IWOTH) != 0 &&
                                (status.st_mode & S_ISVTX) == 0;
    return !owned || open_to_others;
}

}  // namespace ZM::FileHelper
