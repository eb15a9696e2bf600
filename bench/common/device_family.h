#pragma once

// The simulated machine's devices serve one family of benchmarks at a time. A device belongs to
// one virtual device at a time, as on a real machine, so the agents and pipelines of different
// families (the single-device forward agents, the direct program's pipelines, the two-device
// pipeline agents) cannot all hold theirs at once in one process. The first use of a family
// frees what the family before it holds, resets the simulated runtime and makes the family's
// objects; its later uses get the same objects, from any thread.
//
// Use: `Agents& agents = bench::hold_devices<Agents>("forward agents", [] { ...; return
// std::make_unique<Agents>(...); });`. `make` may load an inventory first.

#include <functional>
#include <memory>
#include <string>

namespace bench {

namespace detail {
std::shared_ptr<void> hold_devices(const std::string& family,
                                   const std::function<std::shared_ptr<void>()>& make);
}  // namespace detail

// The objects stay until another family is used; a reference to them stays valid while the
// benchmarks of their family run.
template <typename Held, typename Make>
Held& hold_devices(const std::string& family, Make make) {
    const std::shared_ptr<void> held =
        detail::hold_devices(family, [&]() -> std::shared_ptr<void> { return make(); });
    return *static_cast<Held*>(held.get());
}

}  // namespace bench
