// The Windows event log, for what a desk's monitoring must see even when nobody reads the bridge's own log: a
// bridge that could not start serving. Source "QXBridge" in the Application log.
#pragma once

#include <string>

namespace qxbridge {

inline constexpr wchar_t kEventSource[] = L"QXBridge";
// The event of a bridge that cannot listen on its port (someone else holds it, or the system refused).
inline constexpr unsigned long kEventCannotListen = 1001;
// The event of a bridge that will not start on a configuration or a daemon that someone other than the
// administrators and its user can change.
inline constexpr unsigned long kEventUnsafeFiles = 1002;

// Writes one error entry carrying `text`; empty on success, else why not.
std::string ReportError(unsigned long eventId, const std::string& text);

}  // namespace qxbridge
