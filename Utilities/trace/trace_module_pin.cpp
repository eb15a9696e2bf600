// Run by the thread that hands this module another module's facility. Records of this module's
// trace points point at its texts: trace point names, which also become keys of the facility's
// statistics and stay in the writer's open scopes. In another module's facility they live as long
// as that facility does, beyond an unload of this module, and a writer that reads them after the
// unload reads unmapped memory. Draining the records at unload would not be enough (statistics
// and open scopes keep the names longer), so from its first substitution on this module is never
// unmapped: a later dlclose leaves its texts in place until the process ends.
#include <dlfcn.h>

#include "trace_module_pin.h"

namespace ZMTrace {

void keep_module_loaded() {
    static const bool pinned = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&keep_module_loaded), &info) == 0 ||
            info.dli_fname == nullptr)
            return false;
        // Only marks the loaded module; the reference this takes is given back at once.
        void* self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        if (self == nullptr)
            return false;
        dlclose(self);
        return true;
    }();
    (void)pinned;
}

}  // namespace ZMTrace
