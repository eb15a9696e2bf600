#include "zm_file_logger.h"

#include "zm_file_helpers.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace ZM {

namespace {

constexpr size_t kMessageBuffer = 2048;

std::string log_file_name() {
    std::string stem;
    FileHelper::module_path(nullptr, &stem, /*forExecutable=*/false);
    return "zm_log." + stem + ".txt";
}

}  // namespace

FileLogger& FileLogger::get_FileLogger() {
    static FileLogger instance;
    return instance;
}

FileLogger::FileLogger() : fileName(log_file_name()) {}

bool FileLogger::clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (started && stream.is_open()) {
        stream.close();
    }
    const std::string dir = FileHelper::appdata_zm_dir() + "traces/";
    fileName = FileHelper::notUsedFileInDirBackupAndGet(dir, fileName);
    stream.open(fileName, std::ios::out | std::ios::trunc);
    started = true;
    if (!stream.is_open() || !stream.good()) {
        return false;
    }
    FileHelper::lockFileStreamUnderlyingFileHandle(stream);
    const time_t now = time(nullptr);
    char when[64] = "";
    ctime_r(&now, when);
    _log("Started: %s ----------------------------------------\n", when);
    return stream.good();
}

bool FileLogger::_log(const char* fmt, ...) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!started) {
        clear();
    }
    // A write that failed (a full disk) does not end the log: this message tries again.
    if (stream.is_open() && !stream.good()) {
        stream.clear();
    }
    if (!stream.is_open()) {
        return false;
    }
    char text[kMessageBuffer];
    va_list args;
    va_start(args, fmt);
    const int length = vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if (length <= 0) {
        return false;
    }
    stream.write(text, static_cast<std::streamsize>(
                           std::min(static_cast<size_t>(length), sizeof(text) - 1)));
    stream.flush();
    return stream.good();
}

}  // namespace ZM
