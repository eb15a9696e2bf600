// A value or the status of the failure that prevented it.
#ifndef HAILO_EXPECTED_HPP_
#define HAILO_EXPECTED_HPP_

#include "hailo/hailort.h"

#include <assert.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace hailort {

#ifdef __cpp_exceptions
// What Expected::expect throws: the failure's status and a text that says what failed.
class HAILO_SIM_ABI hailort_error : public std::runtime_error {
public:
    template <typename... Args>
    hailort_error(hailo_status status, Args &&...args) : std::runtime_error(std::forward<Args>(args)...), m_status(status)
    {
    }

    hailo_status status() const { return m_status; }

private:
    hailo_status m_status;
};
#endif

class HAILO_SIM_ABI Unexpected final {
public:
    explicit Unexpected(hailo_status status) : m_status(status) {}
    hailo_status status() const { return m_status; }

private:
    hailo_status m_status;
};

HAILO_SIM_ABI inline Unexpected make_unexpected(hailo_status status) { return Unexpected(status); }

template <typename T>
class HAILO_SIM_ABI Expected final {
public:
    // A failure built from HAILO_SUCCESS would claim success without a value; it is kept as a
    // failure so that no caller mistakes it for a result.
    Expected(Unexpected failure)
        : m_status(failure.status() == HAILO_SUCCESS ? HAILO_UNINITIALIZED : failure.status()) {}

    template <typename U = T,
              typename = std::enable_if_t<std::is_constructible<T, U &&>::value &&
                                          !std::is_same<std::decay_t<U>, Expected>::value &&
                                          !std::is_same<std::decay_t<U>, Unexpected>::value>>
    Expected(U &&value) : m_status(HAILO_SUCCESS)
    {
        new (&m_value) T(std::forward<U>(value));
    }

    Expected(Expected &&other) noexcept(std::is_nothrow_move_constructible<T>::value) : m_status(other.m_status)
    {
        if (other.has_value()) {
            new (&m_value) T(std::move(other.m_value));
        }
    }
    Expected(const Expected &other) : m_status(other.m_status)
    {
        if (other.has_value()) {
            new (&m_value) T(other.m_value);
        }
    }
    Expected &operator=(Expected &&other) noexcept(std::is_nothrow_move_constructible<T>::value)
    {
        if (this != &other) {
            reset(HAILO_UNINITIALIZED);
            if (other.has_value()) {
                new (&m_value) T(std::move(other.m_value));
            }
            m_status = other.m_status;
        }
        return *this;
    }
    Expected &operator=(const Expected &other)
    {
        if (this != &other) {
            Expected copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    ~Expected() { reset(HAILO_UNINITIALIZED); }

    explicit operator bool() const { return has_value(); }
    bool has_value() const { return m_status == HAILO_SUCCESS; }
    hailo_status status() const { return m_status; }

    T &value() & { return checked(); }
    const T &value() const & { return checked(); }
    // Moves the value out; the Expected then holds none (HAILO_UNINITIALIZED).
    T release()
    {
        T value(std::move(checked()));
        reset(HAILO_UNINITIALIZED);
        return value;
    }

#ifdef __cpp_exceptions
    // The value, or a hailort_error with the status and `message`.
    T expect(const std::string &message) &&
    {
        if (!has_value()) {
            throw hailort_error(m_status, "status " + std::to_string(static_cast<int>(m_status)) + ": " + message);
        }
        return release();
    }
#endif

    T *operator->() { return &checked(); }
    const T *operator->() const { return &checked(); }
    T &operator*() & { return checked(); }
    const T &operator*() const & { return checked(); }

private:
    void reset(hailo_status status) noexcept
    {
        if (has_value()) {
            m_value.~T();
        }
        m_status = status;
    }

    // Using the value of a failure reads garbage in the real runtime; here it stops the process
    // with the status, so the caller's missing check shows up at once.
    T &checked() { return has_value() ? m_value : fail(); }
    const T &checked() const { return has_value() ? m_value : fail(); }
    [[noreturn]] T &fail() const
    {
        std::fprintf(stderr, "hailort: value of a failed Expected used (status %d)\n", static_cast<int>(m_status));
        std::abort();
    }

    union {
        T m_value;
    };
    hailo_status m_status;
};

}  // namespace hailort

#endif  // HAILO_EXPECTED_HPP_
