#include "daemon/core/ControlWindow.h"

#include "daemon/core/Application.h"
#include "daemon/core/RequestDecode.h"
#include "daemon/log/Logger.h"
#include "daemon/proxy/ComError.h"
#include "daemon/piloting/ModuleRegistry.h"
#include "daemon/piloting/Piloting.h"
#include "daemon/proxy/ProxyData.h"
#include "daemon/proxy/ProxyThread.h"

#include <exception>

namespace {

// The stop. The control window goes first, before the proxy thread is stopped and before the sender is answered:
// a window always means a daemon that serves, so a daemon started meanwhile waits for this one to end instead of
// taking it for the one that serves, and a client that finds no window is told so (100) instead of sending
// requests that a stopping daemon would have to refuse. Nothing can reach the window afterwards.
void StopServing(HWND window, CApplication* app) {
    theProxyData.setListener(nullptr);
    if (app != nullptr) {
        app->stopHandled = true;
        app->window = nullptr;
    }
    // Unbound first: the WM_DESTROY that follows is this stop's, not a destruction from outside.
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    LogIfFalse(DestroyWindow(window), "DestroyWindow");
    OnStopRequest();
}

// Returns what the window procedure answers: 0, but for a pilot-windows request (PilotWindowsAnswer).
LRESULT HandleCopyData(HWND window, CApplication* app, const COPYDATASTRUCT& data) {
    // This request may be answered while an earlier one waits (nested in its wait for an ending proxy thread):
    // that one's start of the proxy thread is its last step, and it comes first.
    CompletePendingProxyStart();
    DecodedRequest request = DecodeRequest(data.dwData, data.lpData, data.cbData);
    switch (request.kind) {
    case DecodedRequest::Kind::Malformed:
        theLogger.message(LogError, "%s", request.problem.c_str());
        break;
    case DecodedRequest::Kind::Start:
        if (app != nullptr) app->StartOnDemand(request.start);
        break;
    case DecodedRequest::Kind::AddModule: {
        std::string moduleName = FieldText(request.module->moduleName);
        std::string windowKind = FieldText(request.module->windowKind);
        if (!RegisterPilotingModule(moduleName.c_str(), windowKind.c_str()))
            theLogger.message(LogError, "Invalid Piloting Module: %s", windowKind.c_str());
        break;
    }
    case DecodedRequest::Kind::PilotWindows:
    case DecodedRequest::Kind::Pilot: {
        if (app == nullptr) return AnswerWhenNotServed(data.dwData);
        const PilotRequest& r = *request.pilot;
        {
            // The sender waits for this handler: its lines go to the file in one locked write, not three.
            LogBatch batch(theLogger);
            if (request.kind == DecodedRequest::Kind::PilotWindows) HandOffWindowKinds(request.windowKinds);
            app->config.currentMarket = r.market;
            app->config.currentPlace = r.place;
            app->PilotInstrument(r.place, r.codeMiddle, r.market, FieldText(r.group).c_str(),
                                 FieldText(r.isin).c_str(), FieldText(r.currency).c_str(),
                                 FieldText(r.symbol).c_str(), FieldText(r.creditClass).c_str(),
                                 FieldText(r.underlying).c_str(),
                                 request.kind == DecodedRequest::Kind::PilotWindows ? request.windowKinds
                                                                                    : qx::kWindowKindBitAll);
        }
        // Last, after the hand-off: a new thread finds the value pending and pilots it behind its start, as if
        // it had been started first. The start may wait for an ending thread, answering requests meanwhile.
        if (startOnPilot) StartProxyThread(true);
        break;
    }
    case DecodedRequest::Kind::Stop:
        StopServing(window, app);
        break;
    case DecodedRequest::Kind::Ignored:
        break;
    }
    return request.answer;
}

// A proxy thread ended with a value it was sent but never piloted: a new thread pilots it. Nothing to do when no
// value is pending any more (a pilot request took it first) or a thread runs: a force start with nothing to pilot
// would launch the terminal for nobody.
void ResumePendingPilot(CApplication* app) {
    if (app == nullptr || app->stopHandled || !startOnPilot) return;
    if (!theProxyData.pilotPending() || theProxyData.threadId() != 0) return;
    theLogger.message(LogInfo, "Starting a new Quodrix proxy thread for the value the last one did not send");
    StartProxyThread(true);
}

}  // namespace

LRESULT CALLBACK ControlWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* app = reinterpret_cast<CApplication*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
    case WM_CREATE: {
        auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        app = static_cast<CApplication*>(create->lpCreateParams);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
        if (app != nullptr) app->window = window;
        return 0;
    }
    case WM_COPYDATA:
        if (lParam != 0) {
            const auto& data = *reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            LRESULT answer = AnswerWhenNotServed(data.dwData);
            HandleRequestGuarded(static_cast<unsigned long>(data.dwData),
                                 [&] { answer = HandleCopyData(window, app, data); });
            return answer;
        }
        return 0;
    case QXPROXY_MSG_RESUME_PILOT:
        HandleRequestGuarded(PILOT_REQ_PILOT, [&] { ResumePendingPilot(app); });
        return 0;
    case WM_CLOSE:
        // Only a stop request ends the daemon.
        return 0;
    case WM_DESTROY:
        // Destroyed from outside while still bound: nobody can reach us any more, so shut down as for a
        // stop request and let a new daemon take over.
        if (app != nullptr) {
            HandleRequestGuarded(PILOT_REQ_STOP, [&] {
                theLogger.message(LogWarning, "Control window destroyed, stopping QXPilot");
                theProxyData.setListener(nullptr);
                app->stopHandled = true;
                app->window = nullptr;
                SetWindowLongPtrA(window, GWLP_USERDATA, 0);
                OnStopRequest();
            });
        }
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

void HandleRequestGuarded(unsigned long code, const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& error) {
        theLogger.message(LogError, "Request %lu could not be handled (%s)", code, error.what());
    } catch (...) {
        theLogger.message(LogError, "Request %lu could not be handled (an unknown exception)", code);
    }
}
