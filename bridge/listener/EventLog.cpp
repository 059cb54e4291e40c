/*
 * Writes one error entry to the Application log under the QXBridge source: it registers the
 * source, reports the UTF-8 text widened, and deregisters, returning the first problem as text.
 */
#include "bridge/listener/EventLog.h"

#include "common/WideText.h"

#include <windows.h>

namespace qxbridge {

std::string ReportError(unsigned long eventId, const std::string& text) {
    const HANDLE source = RegisterEventSourceW(nullptr, kEventSource);
    if (source == nullptr) return "the event log cannot be opened (system error " + std::to_string(GetLastError()) + ")";
    const std::wstring wide = qx::WideFromUtf8(text);
    const wchar_t* strings[] = {wide.c_str()};
    std::string problem;
    if (!ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, eventId, nullptr, 1, 0, strings, nullptr))
        problem = "the event cannot be written (system error " + std::to_string(GetLastError()) + ")";
    // The source is deregistered even after a failed report, whose error is the one kept.
    if (!DeregisterEventSource(source) && problem.empty())
        problem = "the event log cannot be closed (system error " + std::to_string(GetLastError()) + ")";
    return problem;
}

}  // namespace qxbridge
