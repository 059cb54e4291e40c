// The bridge's only road to the daemon: IQXPilotSt.dll's exports, as any application calls them.
#pragma once

#include "bridge/BridgeConfig.h"
#include "bridge/InstrumentMapping.h"
#include "bridge/IntentRoutes.h"
#include "bridge/LibraryCodes.h"
#include "bridge/listener/BridgeLog.h"

#include <string>

namespace qxbridge {

// Makes sure a daemon serves the session, sends the start request and registers the configuration's modules,
// logging each call and what it returned. `daemonPath` and the configuration's texts are UTF-8. False when a
// call failed (the next pilot that finds no daemon runs it again).
bool RunStartSequence(const BridgeConfig& config, const std::string& daemonPath, BridgeLog& log);

// One pilot of `windows`: PilotQuodrix for every kind (any daemon takes it), else PilotQuodrixWindows with their
// names; returns the library's code.
int CallPilot(const PilotArguments& arguments, WindowSet windows);

}  // namespace qxbridge
