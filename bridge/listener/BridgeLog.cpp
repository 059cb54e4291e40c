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

bool LineBudget::Take(std::chrono::steady_clock::time_point now) {
    if (!m_started || now - m_minute >= std::chrono::minutes(1)) {
        m_started = true;
        m_minute = now;
        m_taken = 0;
    }
    if (m_taken >= m_perMinute) {
        ++m_leftOut;
        return false;
    }
    ++m_taken;
    return true;
}

std::string BridgeLog::Open(const std::wstring& path) {
    std::lock_guard hold(m_lock);
    OwnerOnlyOpen opened = OpenOwnerOnly(path, FILE_APPEND_DATA);
    if (!opened.file) return opened.problem;
    m_path = path;
    m_file = std::move(opened.file);
    LARGE_INTEGER size{};
    m_size = GetFileSizeEx(m_file.get(), &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
    return {};
}

void BridgeLog::Write(std::string_view line) {
    std::lock_guard hold(m_lock);
    WriteCountLocked();
    WriteLocked(line);
}

void BridgeLog::WriteCountLocked() {
    m_refusalsNotWritten += m_budget.TakeLeftOut();
    if (m_refusalsNotWritten == 0) return;
    WriteLocked(std::to_string(m_refusalsNotWritten) + " more refusals were not written one by one (more than " +
                std::to_string(m_budget.perMinute()) + " in a minute)");
    m_refusalsNotWritten = 0;
}

void BridgeLog::Refusal(std::string_view line) {
    std::lock_guard hold(m_lock);
    if (!m_budget.Take(m_now())) return;
    WriteCountLocked();
    WriteLocked(line);
}

void BridgeLog::RotateLocked() {
    // The file goes aside under its ".1" name, replacing the older one, and a new one takes its place.
    m_file.reset();
    m_size = 0;
    if (!MoveFileExW(m_path.c_str(), RotatedPath(m_path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // Not set aside (someone holds the older file open without sharing): this file is emptied instead, so
        // that the cap holds all the same.
        OwnerOnlyOpen again = OpenOwnerOnly(m_path, GENERIC_WRITE);
        if (again.file && SetEndOfFile(again.file.get())) {
            m_file = std::move(again.file);
        }
        return;
    }
    OwnerOnlyOpen opened = OpenOwnerOnly(m_path, FILE_APPEND_DATA);
    if (opened.file) m_file = std::move(opened.file);
}

void BridgeLog::WriteLocked(std::string_view line) {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    std::string text = stamp + LogLineText(line) + "\r\n";
    if (!m_file) return;
    if (m_size > 0 && m_size + text.size() > m_cap) RotateLocked();
    if (!m_file) return;
    DWORD written = 0;
    // A log that cannot be written must not stop the bridge: the line is lost, the pilot is not.
    if (!WriteFile(m_file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return;
    m_size += written;
}

}  // namespace qxbridge
