#include "bridge/listener/BridgeLog.h"

#include <cstdio>

namespace qxbridge {

std::string LogLineText(std::string_view line) {
    std::string out(line);
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

bool BridgeLog::Open(const std::wstring& path) {
    std::lock_guard hold(m_lock);
    m_file.reset(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(m_file);
}

void BridgeLog::Write(std::string_view line) {
    std::lock_guard hold(m_lock);
    WriteCountLocked();
    WriteLocked(line);
}

void BridgeLog::WriteCountLocked() {
    if (m_refusalsNotWritten == 0) return;
    WriteLocked(std::to_string(m_refusalsNotWritten) + " more refusals were not written one by one (more than " +
                std::to_string(kRefusalLinesPerSecond) + " in a second)");
    m_refusalsNotWritten = 0;
}

void BridgeLog::Refusal(std::string_view line) {
    std::lock_guard hold(m_lock);
    const auto now = std::chrono::steady_clock::now();
    if (now - m_second >= std::chrono::seconds(1)) {
        m_second = now;
        m_refusalsThisSecond = 0;
    }
    if (++m_refusalsThisSecond > kRefusalLinesPerSecond) {
        ++m_refusalsNotWritten;
        return;
    }
    WriteCountLocked();
    WriteLocked(line);
}

void BridgeLog::WriteLocked(std::string_view line) {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    std::string text = stamp + LogLineText(line) + "\r\n";
    if (m_file) {
        DWORD written = 0;
        // A log that cannot be written must not stop the bridge: the line is lost, the pilot is not.
        if (!WriteFile(m_file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return;
    }
}

}  // namespace qxbridge
