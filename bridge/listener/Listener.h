// QXBridge's HTTP listener on 127.0.0.1: serves the adapter page and takes pilot requests, every one checked
// (qxbridge::JudgeRequest), bounded and answered in JSON. It runs on one thread and never waits on the daemon:
// pilots go to the PilotWorker, whose answer comes back as a completion. Boost.Asio and Beast live in
// Listener.cpp only.
#pragma once

#include "bridge/BridgeConfig.h"
#include "bridge/RequestPolicy.h"
#include "bridge/listener/BridgeLog.h"
#include "bridge/listener/PilotWorker.h"

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace qxbridge {

struct ListenerLimits {
    std::size_t maxConnections = 128;                   // held open at once; more are refused with 429
    std::size_t maxPerProcess = 32;                     // held by one process (where the system names it)
    std::size_t maxWaitingLookups = 256;                // connections waiting to be traced to their process
    std::size_t maxHeaderBytes = 8 * 1024;              // request line and headers
    std::chrono::milliseconds requestTime{5000};        // to send a whole request (a slow client is cut off)
    std::chrono::milliseconds answerWait{10000};        // for the daemon to take a pilot
};

// How long the listener waits before it accepts again after `failures` accepts in a row failed (handles or
// memory running out): 10 ms, doubling, at most 1 s; none after a success. A failing accept never spins.
std::chrono::milliseconds AcceptRetryDelay(unsigned failures);

struct ListenerSetup {
    ListenerIdentity identity;
    BridgeConfig config;
    std::string page;  // the adapter page, settings written in
    // Not empty: the configuration has problems and every pilot is refused with this reason (a value left out,
    // a default currency say, could change what is piloted).
    std::string configRefusal;
    unsigned long session = 0;
    unsigned long pid = 0;  // this process, whose end of each connection the system's table should name
    ListenerLimits limits;
};

class Listener {
public:
    Listener(ListenerSetup setup, PilotWorker& worker, BridgeLog& log);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds 127.0.0.1:port, with no other socket allowed on it; empty on success, else the reason.
    std::string Bind();
    // Serves until `stopEvent` is set.
    void Run(HANDLE stopEvent);

    struct Impl;  // the Asio side, in Listener.cpp only

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qxbridge
