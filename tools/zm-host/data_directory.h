// The plug-in's per-user data directory, found by the plug-in's own rule, so that zm-host looks
// for the runtime's log and the traces where the plug-in puts them.
#pragma once

#include <string>

namespace zm_host {

// With a slash at the end: $HOME/.local/share/Zelmora/ for an absolute HOME; with HOME unset,
// the password entry's home instead; without an absolute home (an empty or relative HOME, or
// none in the password entry), <tmp>/Zelmora-<uid>/, <tmp> being an absolute TMPDIR or /tmp.
// Nothing is created or checked.
std::string user_data_directory();

}  // namespace zm_host
