/*
 * Gives each return code of the client library a number with its meaning in words, for logs and
 * answers. An unlisted code comes back as its bare number.
 */
#include "bridge/LibraryCodes.h"

#include "client/IQXPilotSt.h"

namespace qxbridge {

std::string DescribeLibraryCode(int code) {
    switch (code) {
    case IQXP_OK: return "0 (sent)";
    case IQXP_CONVERSION_FAILED: return "1 (a text could not be converted)";
    case IQXP_NO_DAEMON: return "100 (no daemon serves the session)";
    case IQXP_NULL_PATH: return "101 (no daemon path)";
    case IQXP_CREATE_FAILED: return "102 (the daemon could not be started)";
    case IQXP_NOT_IDLE: return "103 (the daemon did not become ready)";
    case IQXP_EMPTY_PATH: return "107 (empty daemon path)";
    case IQXP_UNKNOWN_WINDOW_KIND: return "108 (a window kind the library or the daemon does not know)";
    case IQXP_DAEMON_TOO_OLD:
        return "109 (the daemon serving the session is older than this bridge and cannot pilot chosen windows: "
               "update QXPilotSt.exe and restart it; nothing was piloted)";
    case IQXP_REQUEST_REFUSED: return "110 (the daemon refused the request: its log says why)";
    case IQXP_NO_CONFIG_FILE: return "-1 (no configuration file)";
    // A code with no case here, for example 104, gives just "104".
    default: return std::to_string(code);
    }
}

}  // namespace qxbridge
