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

// For a death test in the "threadsafe" style: its child runs the test again from the start in
// a new process that dies without running destructors, so the temporary directories the child
// makes go into this one (TMPDIR while the object lives), which the parent removes.
class DeathTestTmpdir {
public:
    DeathTestTmpdir() : m_env("TMPDIR", m_dir.path().c_str()) {}

private:
    TempDir m_dir;
    ScopedEnv m_env;
};

// Whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

// The directory of trace files and zm_trace.ini for a HOME of `home` (both with a trailing slash).
std::string traces_dir(const std::string& home);

// Writes `content` as traces_dir(home) + "zm_trace.ini", making the directory first.
void write_trace_config(const std::string& home, const std::string& content);

}  // namespace zm_test
