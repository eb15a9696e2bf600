// A value or the status of the failure that prevented it.
#ifndef HAILO_EXPECTED_HPP_
#define HAILO_EXPECTED_HPP_

#include "hailo/hailort.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>

namespace hailort {

class Unexpected final {
public:
    explicit Unexpected(hailo_status status) : m_status(status) {}
    hailo_status status() const { return m_status; }

private:
    hailo_status m_status;
};

inline Unexpected make_unexpected(hailo_status status) { return Unexpected(status); }

template <typename T>
class Expected final {
public:
    // A failure built from HAILO_SUCCESS would claim success without a value; it is kept as a
    // failure so that no caller mistakes it for a result.
    Expected(Unexpected failure)
        : m_status(failure.status() == HAILO_SUCCESS ? HAILO_UNINITIALIZED : failure.status()) {}

    template <typename U = T,
              typename = std::enable_if_t<std::is_constructible_v<T, U &&> &&
                                          !std::is_same_v<std::decay_t<U>, Expected> &&
                                          !std::is_same_v<std::decay_t<U>, Unexpected>>>
    Expected(U &&value) : m_value(std::forward<U>(value)), m_status(HAILO_SUCCESS) {}

    Expected(Expected &&) = default;
    Expected &operator=(Expected &&) = default;
    Expected(const Expected &) = default;
    Expected &operator=(const Expected &) = default;

    explicit operator bool() const { return has_value(); }
    bool has_value() const { return m_value.has_value(); }
    hailo_status status() const { return m_status; }

    T &value() & { return checked(); }
    const T &value() const & { return checked(); }
    T release() { return std::move(checked()); }

    T *operator->() { return &checked(); }
    const T *operator->() const { return &checked(); }
    T &operator*() & { return checked(); }
    const T &operator*() const & { return checked(); }

private:
    // Using the value of a failure reads garbage in the real runtime; here it stops the process
    // with the status, so the caller's missing check shows up at once.
    T &checked() { return has_value() ? *m_value : fail(); }
    const T &checked() const { return has_value() ? *m_value : fail(); }
    [[noreturn]] T &fail() const {
        std::fprintf(stderr, "hailort: value of a failed Expected used (status %d)\n", static_cast<int>(m_status));
        std::abort();
    }

    std::optional<T> m_value;
    hailo_status m_status;
};

}  // namespace hailort

#endif  // HAILO_EXPECTED_HPP_
