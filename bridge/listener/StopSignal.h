// One bridge per port in a session, and a way to end it: the bridge holds a named mutex while it runs and waits
// on a named event; "QXBridge.exe --stop" sets the event and waits until the mutex is let go of.
#pragma once

#include "common/UniqueResource.h"

#include <string>

namespace qxbridge {

class RunningBridge {
public:
    // Claims the port's name; false (with the reason) when another bridge of this session holds it.
    bool Claim(int port, std::string& reason);
    HANDLE StopEvent() const { return m_stop.get(); }

private:
    qx::UniqueHandle m_running;
    qx::UniqueHandle m_stop;
};

// Asks the bridge of this session on `port` to end and waits for it at most `waitMs`. 0: it has ended;
// 1: none runs; 2: it did not end in time; 3: a system call failed.
int StopRunningBridge(int port, unsigned long waitMs, std::string& message);

}  // namespace qxbridge
