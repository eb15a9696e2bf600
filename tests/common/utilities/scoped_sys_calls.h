#pragma once

#include "zm_sys_calls.h"

namespace zm_test {

// Puts the real system calls back however the test ends, after it replaced some entries.
class ScopedSysCalls {
public:
    ScopedSysCalls() : m_saved(ZM::SysCalls::table()) {}
    ~ScopedSysCalls() { ZM::SysCalls::table() = m_saved; }
    ScopedSysCalls(const ScopedSysCalls&) = delete;
    ScopedSysCalls& operator=(const ScopedSysCalls&) = delete;

    ZM::SysCalls::Table& table() { return ZM::SysCalls::table(); }

private:
    ZM::SysCalls::Table m_saved;
};

}  // namespace zm_test
