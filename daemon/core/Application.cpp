/*
 * Handles the daemon application's lifetime and its start and stop control requests. A start
 * request clears the registered piloting modules, stores the terminal address and port, loads the
 * configuration and starts the proxy thread, taking effect once. A stop request ends the proxy
 * thread and then posts the quit message.
 */
#include "daemon/core/Application.h"

#include "daemon/log/Logger.h"
#include "daemon/piloting/ModuleRegistry.h"
#include "daemon/proxy/ProxyThread.h"

#include <exception>

CApplication::~CApplication() {
    theLogger.message(LogInfo, "Exiting QXPilot");
    // Nothing may leave a destructor: a failure to stop is logged, and the process ends all the same.
    try {
        StopProxyThread();
    } catch (const std::exception& error) {
        theLogger.message(LogError, "Stopping the Quodrix proxy thread failed (%s)", error.what());
    } catch (...) {
        theLogger.message(LogError, "Stopping the Quodrix proxy thread failed (an unknown exception)");
    }
}

void CApplication::StartOnDemand(const StartRequest* request) {
    if (request == nullptr || startedOnDemand) return;

    ClearPilotingModules();

    std::string address = FieldText(request->address);
    std::string configFile = FieldText(request->configFile);
    std::int32_t port = request->port;
    // An empty configuration field falls back to the default profile name, which is set before the
    // configuration is loaded.
    if (configFile.empty()) configFile = "qxpilot.dat";
    theProxyData.setTerminalServer(address, port);

    LoadConfiguration(configFile.c_str());
    // From here on, every later start request returns at the first check without touching the
    // registry or the configuration.
    startedOnDemand = true;
    theLogger.trace(0, "Request for opening quodrix received from Tolvane");
    StartProxyThread(true);
    theLogger.message(LogInfo, " Quodrix started on demand");
}

void OnStopRequest() {
    // The proxy thread is stopped first, and the quit message is posted only afterwards.
    StopProxyThread();
    PostQuitMessage(0);
}
