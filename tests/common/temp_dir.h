#pragma once

#include <string>

namespace zm_test {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Path with a trailing slash.
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Sets (or, with nullptr, unsets) an environment variable and restores the old value.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_had_old;
};

// A temporary directory that is HOME while the object lives.
class TempHome {
public:
    TempHome() : m_env("HOME", m_dir.path().c_str()) {}
    const std::string& path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    ScopedEnv m_env;
};

// Whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace zm_test
