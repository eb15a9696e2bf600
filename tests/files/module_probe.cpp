/*
 * Exports a C-linkage wrapper that forwards both string pointers to module_path.
 */
#include "zm_export.h"
#include "zm_file_helpers.h"

extern "C" ZM_EXPORT void zm_module_probe(std::string* dir, std::string* name) {
    ZM::FileHelper::module_path(dir, name, /*forExecutable=*/false);
}
