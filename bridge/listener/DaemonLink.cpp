/*
 * Drives the daemon through the library's exports. RunStartSequence starts the daemon, then the
 * terminal, then registers each module kind, logging every call with the code it returned. It
 * stops at a failed daemon or terminal start but tries every module registration. CallPilot picks
 * the plain or windowed pilot call by whether every window kind is chosen.
 */
#include "bridge/listener/DaemonLink.h"

#include "bridge/Text.h"
#include "client/IQXPilotSt.h"

namespace qxbridge {

namespace {

// An empty text reaches the library as a null pointer, not an empty string, so an unset log
// directory is passed as absent.
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

std::string CallLine(const std::string& call, int code) {
    std::string line = call + " answered " + DescribeLibraryCode(code);
    if (code != IQXP_OK) line += " (system error " + std::to_string(GetSystemLastError()) + ")";
    return line;
}

}  // namespace

bool RunStartSequence(const BridgeConfig& config, const std::string& daemonPath, BridgeLog& log) {
    const int started = StartDaemon_Utf8(daemonPath.c_str(), 0, OrNull(config.logDir));
    log.Write(CallLine("StartDaemon(" + PrintablePath(daemonPath) + ")", started));
    if (started != IQXP_OK) return false;

    // An absent terminal port is passed as 0.
    const int port = config.terminalPort.value_or(0);
    const int quodrix = StartQuodrix_Utf8(config.address.c_str(), port, config.configuration.c_str());
    log.Write(CallLine("StartQuodrix(" + PrintablePath(config.address) + ", " + std::to_string(port) + ", " +
                           Printable(config.configuration) + ")",
                       quodrix));
    if (quodrix != IQXP_OK) return false;

    bool ok = true;
    // Every kind of every module is registered even after one fails; `ok` only remembers that one
    // did.
    for (const ModuleEntry& module : config.modules) {
        for (const std::string& kind : module.kinds) {
            const int added = AddPilotingModule(module.name.c_str(), kind.c_str());
            log.Write(CallLine("AddPilotingModule(" + Printable(module.name) + ", " + Printable(kind) + ")", added));
            ok = ok && added == IQXP_OK;
        }
    }
    return ok;
}

int CallPilot(const PilotArguments& a, WindowSet windows) {
    // A set missing any window kind goes to the windowed call with the kinds' names; the full set
    // takes the plain call.
    if ((windows & kAllWindows) != kAllWindows)
        return PilotQuodrixWindows(WindowKindsText(windows).c_str(), a.place, a.codeMiddle, a.market, 0,
                                   a.symbol.c_str(), "", a.group.c_str(), a.isin.c_str(), a.currency.c_str(),
                                   a.creditClass.c_str(), a.underlying.c_str());
    return PilotQuodrix(a.place, a.codeMiddle, a.market, 0, a.symbol.c_str(), "", a.group.c_str(), a.isin.c_str(),
                        a.currency.c_str(), a.creditClass.c_str(), a.underlying.c_str());
}

}  // namespace qxbridge
