#include "device_family.h"

#include <hailort_sim/control.hpp>

#include <mutex>

namespace bench {

std::shared_ptr<void> detail::hold_devices(const std::string& family,
                                           const std::function<std::shared_ptr<void>()>& make) {
    struct Holder {
        std::mutex mutex;
        std::string family;
        std::shared_ptr<void> held;
    };
    // Never destroyed: agents freed at exit would meet the plug-in's own statics torn down.
    static Holder* holder = new Holder();
    std::lock_guard<std::mutex> lock(holder->mutex);
    if (holder->family != family || !holder->held) {
        holder->held.reset();  // frees the devices before the next family asks for them
        holder->family.clear();
        hailort_sim::reset();
        holder->held = make();
        holder->family = family;
    }
    return holder->held;
}

}  // namespace bench
