#include "daemon/log/Logger.h"

#include "daemon/log/LogFormat.h"

#include "common/UniqueResource.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

Logger theLogger;

namespace {

// Takes an exclusive byte-range lock on the whole file for one write, so that lines of two daemons sharing a
// file never interleave or overwrite each other. The lock is tried, not waited for: a file that another process
// keeps locked must not hold this process's writers, and with them the watchdog's line and the final close, for
// ever. That bounds contention only: on a share that stopped answering, LockFileEx, SetFilePointerEx and WriteFile
// themselves block, with the writer lock held (hence closeWithin for the emergency exit). An empty owner when the
// lock could not be had.
qx::FileRangeLock LockWholeFile(HANDLE file, DWORD timeoutMs) noexcept {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    DWORD pause = 1;
    for (;;) {
        OVERLAPPED start{};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &start))
            return qx::FileRangeLock(file);
        if (GetLastError() != ERROR_LOCK_VIOLATION || GetTickCount64() >= deadline) return {};
        Sleep(pause);
        if (pause < 16) pause *= 2;
    }
}

std::size_t CountLines(const char* data, std::size_t size) noexcept {
    std::size_t lines = 0;
    for (std::size_t i = 0; i + 1 < size; ++i)
        if (data[i] == '\r' && data[i + 1] == '\n') ++lines;
    return lines;
}

}  // namespace

Logger::~Logger() { close(); }

void Logger::beginBatch() {
    auto hold = qx::AcquireExclusive(m_writeLock);
    DWORD self = GetCurrentThreadId();
    if (m_batchDepth > 0) {
        if (m_batchThread == self) ++m_batchDepth;
        return;
    }
    if (!m_batch) {
        // Without the memory the lines are simply written one by one.
        m_batch.reset(new (std::nothrow) char[kBatchSize]);
        if (!m_batch) return;
    }
    m_batchThread = self;
    m_batchDepth = 1;
    m_batchUsed = 0;
}

void Logger::endBatch() {
    auto hold = qx::AcquireExclusive(m_writeLock);
    if (m_batchDepth == 0 || m_batchThread != GetCurrentThreadId()) return;
    if (--m_batchDepth > 0) return;
    flushBatch();
    m_batchThread = 0;
}

bool Logger::flushBatch() {
    if (m_batchUsed == 0) return true;
    bool written = writeBlock(m_batch.get(), m_batchUsed);
    m_batchUsed = 0;
    return written;
}

void Logger::close() {
    // Under the writer lock from the first step to the last: a late line of another thread (one stuck in a call
    // to the terminal that returns while the process ends) finds the file either open or closed, never a handle
    // being closed or reused.
    auto hold = qx::AcquireExclusive(m_writeLock);
    closeHeld();
}

bool Logger::closeWithin(DWORD timeoutMs) {
    auto hold = qx::TryAcquireExclusive(m_writeLock, timeoutMs);
    if (!hold) return false;
    closeHeld();
    return true;
}

void Logger::closeHeld() {
    if (isOpen()) flushBatch();
    m_batchUsed = 0;
    m_batchDepth = 0;
    m_batchThread = 0;
    if (!isOpen()) return;
    // An attached stream (a tool's standard output) is not ours to announce closing.
    if (m_owned) {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        char prefix[kLogPrefixSize];
        FormatMessagePrefix(prefix, LogInfo, now);
        char line[kLogPrefixSize + 32];
        const int length = std::snprintf(line, sizeof line, "%sClosing log file.\r\n", prefix);
        if (length > 0) writeBlock(line, static_cast<std::size_t>(length));
        CloseHandle(m_file);
    }
    m_file = INVALID_HANDLE_VALUE;
    m_owned = false;
    m_path[0] = '\0';
}

std::string Logger::path() const { return m_path; }

void Logger::attach(HANDLE handle) {
    close();
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    m_file = handle;
    m_owned = false;
    m_warnings = 0;
}

void Logger::open(const char* directory) {
    close();

    std::time_t now = std::time(nullptr);
    std::tm date{};
    localtime_s(&date, &now);
    std::string name = LogFileName(directory ? directory : "", date.tm_year + 1900, date.tm_mon + 1, date.tm_mday);

    HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    m_file = file;
    m_owned = true;
    m_warnings = 0;
    DWORD full = GetFullPathNameA(name.c_str(), sizeof m_path, m_path, nullptr);
    if (full == 0 || full >= sizeof m_path) lstrcpynA(m_path, name.c_str(), sizeof m_path);

    now = std::time(nullptr);
    std::tm started{};
    localtime_s(&started, &now);
    std::string startedText = ProcessStartedText(started.tm_year + 1900, started.tm_mon + 1, started.tm_mday,
                                                 started.tm_hour, started.tm_min, started.tm_sec);
    SYSTEMTIME clock{};
    GetLocalTime(&clock);

    static constexpr char kRule[] = "#--------------------------------------------";
    message(LogInfo, "<start-header>");
    plainLine("%s", kRule);
    plainLine("# Product Name          : [%s]", "qxpilotst");
    plainLine("#");
    plainLine("# ProcessID             : [%d]", static_cast<int>(GetCurrentProcessId()));
    plainLine("# Process Started       : [%s]", startedText.c_str());
    plainLine("%s", kRule);
    plainLine("# QXPilot - Quodrix piloting service - (c) %04d", clock.wYear);
    plainLine("%s", kRule);
    plainLine("<end-header>");
}

bool Logger::message(int severity, const char* format, ...) {
    if (!isOpen()) return false;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char prefix[kLogPrefixSize];
    FormatMessagePrefix(prefix, severity, now);
    if (severity >= LogWarning && severity <= LogFatal) ++m_warnings;
    va_list args;
    va_start(args, format);
    bool written = writeLine(prefix, format, args);
    va_end(args);
    return written;
}

bool Logger::trace(int level, const char* format, ...) {
    if (!isOpen()) return false;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char prefix[kLogPrefixSize];
    FormatTracePrefix(prefix, level, now);
    va_list args;
    va_start(args, format);
    bool written = writeLine(prefix, format, args);
    va_end(args);
    return written;
}

bool Logger::plainLine(const char* format, ...) {
    if (!isOpen()) return false;
    va_list args;
    va_start(args, format);
    bool written = writeLine("                  ", format, args);
    va_end(args);
    return written;
}

bool Logger::writeLine(const char* prefix, const char* format, va_list args) {
    // One buffer, one WriteFile: prefix, text and CR LF reach the file together or not at all.
    char text[kLogTextSize];
    int length = FormatLogText(text, format, args);
    if (length < 0) return false;

    char line[kLogPrefixSize + kLogTextSize + 2];
    std::size_t prefixLength = strnlen(prefix, kLogPrefixSize - 1);
    std::memcpy(line, prefix, prefixLength);
    std::memcpy(line + prefixLength, text, static_cast<std::size_t>(length));
    std::size_t total = prefixLength + static_cast<std::size_t>(length);
    line[total++] = '\r';
    line[total++] = '\n';

    auto hold = qx::AcquireExclusive(m_writeLock);
    if (!isOpen()) return false;
    if (m_batchDepth > 0) {
        if (m_batchThread == GetCurrentThreadId()) {
            if (m_batchUsed + total > kBatchSize && !flushBatch()) return false;
            if (total <= kBatchSize) {
                std::memcpy(m_batch.get() + m_batchUsed, line, total);
                m_batchUsed += total;
                return true;
            }
        } else if (!flushBatch()) {
            return false;
        }
    }
    return writeBlock(line, total);
}

bool Logger::writeBlock(const char* data, std::size_t size) {
    DWORD written = 0;
    if (!m_owned) return WriteFile(m_file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;

    // Another daemon may share the file: each block lands whole at its end.
    qx::FileRangeLock rangeLock = LockWholeFile(m_file, kRangeLockWaitMs);
    if (!rangeLock) {
        m_lostLines += CountLines(data, size);
        return false;
    }
    const bool done = writeAtEnd(data, size);
    // A range left locked would refuse this process's later lines as well; the failure is told of with the
    // next line that gets the lock.
    if (!qx::UnlockWholeFile(rangeLock.release())) m_unlockError = GetLastError();
    return done;
}

bool Logger::writeAtEnd(const char* data, std::size_t size) {
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(m_file, end, nullptr, FILE_END)) {
        m_lostLines += CountLines(data, size);
        return false;
    }
    // What went wrong with earlier lines is told of before the first one that can be written.
    if (m_unlockError != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "The log file's byte-range lock could not be released (system error %lu)",
                      static_cast<unsigned long>(m_unlockError));
        if (writeWarningLine(text)) m_unlockError = 0;
    }
    if (m_lostLines > 0) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "%zu log line(s) could not be written: the log file stayed locked by another process for more "
                      "than %lu ms",
                      m_lostLines, static_cast<unsigned long>(kRangeLockWaitMs));
        if (writeWarningLine(text)) m_lostLines = 0;
    }
    DWORD written = 0;
    return WriteFile(m_file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

bool Logger::writeWarningLine(const char* text) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char prefix[kLogPrefixSize];
    FormatMessagePrefix(prefix, LogWarning, now);
    char line[kLogPrefixSize + 192];
    const int length = std::snprintf(line, sizeof line, "%s%s\r\n", prefix, text);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof line) return false;
    DWORD written = 0;
    return WriteFile(m_file, line, static_cast<DWORD>(length), &written, nullptr) &&
           written == static_cast<DWORD>(length);
}
