/*
 * Records, inside the test process, what a client sends to a window of the daemon's class. The
 * constructor registers the class once per process, then creates the window either on the calling
 * thread or on a new thread that runs a message loop. The window procedure finds the object
 * through GWLP_USERDATA, which it stores at WM_CREATE from the creation parameter. Each
 * WM_COPYDATA is copied into m_requests under the mutex and answered with m_answer, optionally
 * leaving m_errorToLeave as the thread's last error. Tests call clear() before a send and read the
 * copy that requests() returns after it.
 */
#include "tests/client/RecordingReceiver.h"

#include "common/QXRequests.h"

#include <future>

namespace qxtest {

namespace {

// The function-local static runs its lambda only once, so later calls return the first result,
// even a failure, and ignore their argument.
bool RegisterReceiverClass(WNDPROC procedure) {
    static const bool registered = [procedure] {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kControlWindowClass;
        return RegisterClassExA(&windowClass) != 0;
    }();
    return registered;
}

}  // namespace

RecordingReceiver::RecordingReceiver(Mode mode) : m_mode(mode) {
    // If registration failed, m_window stays null and ready() reports false.
    if (!RegisterReceiverClass(&RecordingReceiver::WndProc)) return;
    if (mode == Mode::SameThread) {
        m_window = createWindow();
        return;
    }
    // The promise hands the new window back from the worker thread. window.get() blocks until the
    // thread has created the window or failed, so m_window is set before the constructor returns,
    // and `created`, a local captured by reference, is not touched after it. A thread whose window
    // failed returns without a loop and is joined by the destructor.
    std::promise<HWND> created;
    std::future<HWND> window = created.get_future();
    m_thread = std::thread([this, &created] {
        HWND own = createWindow();
        created.set_value(own);
        if (own == nullptr) return;
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    });
    m_window = window.get();
}

RecordingReceiver::~RecordingReceiver() {
    if (m_mode == Mode::SameThread) {
        if (m_window != nullptr) DestroyWindow(m_window);
        return;
    }
    // The window must be destroyed by its own thread: WM_CLOSE does that and ends the loop.
    if (m_window != nullptr) PostMessageA(m_window, WM_CLOSE, 0, 0);
    // After WM_CLOSE, WM_DESTROY posts the quit message, so GetMessageA returns 0 and the thread
    // can be joined.
    if (m_thread.joinable()) m_thread.join();
}

HWND RecordingReceiver::createWindow() {
    // `this` travels as the creation parameter that WM_CREATE stores in GWLP_USERDATA.
    return CreateWindowExA(0, kControlWindowClass, "", 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                           nullptr, nullptr, GetModuleHandleA(nullptr), this);
}

LRESULT CALLBACK RecordingReceiver::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Read before any other call can change it, so record() keeps the last error the sending side
    // left on this thread when the message arrived.
    DWORD errorAtEntry = GetLastError();
    // This is null until WM_CREATE has stored the pointer, so WM_COPYDATA arriving before then
    // answers 0 and records nothing.
    auto* self = reinterpret_cast<RecordingReceiver*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
    case WM_CREATE:
        self = static_cast<RecordingReceiver*>(reinterpret_cast<const CREATESTRUCTA*>(lParam)->lpCreateParams);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        return 0;
    case WM_COPYDATA:
        if (self != nullptr && lParam != 0) {
            self->record(*reinterpret_cast<const COPYDATASTRUCT*>(lParam), errorAtEntry);
            // Set after recording and just before returning, so in SameThread mode this is the
            // error the sender sees once its send comes back.
            if (self->m_errorToLeave != 0) SetLastError(self->m_errorToLeave);
            // This value becomes the result of the sender's SendMessage.
            return self->m_answer;
        }
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        // Only a window on its own thread ends that thread's loop. In SameThread mode a quit
        // message would reach the constructing thread instead.
        if (self != nullptr && self->m_mode == Mode::OwnThread) PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

void RecordingReceiver::record(const COPYDATASTRUCT& data, DWORD errorAtEntry) {
    ReceivedRequest request;
    request.code = data.dwData;
    request.size = data.cbData;
    // hasData is kept apart from bytes so that a null lpData can be told from a non-null one with
    // cbData 0.
    request.hasData = data.lpData != nullptr;
    if (data.lpData != nullptr && data.cbData > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(data.lpData);
        request.bytes.assign(bytes, bytes + data.cbData);
    }
    request.errorAtEntry = errorAtEntry;
    // The bytes are copied before the lock, so only the push into the shared vector is serialised
    // against requests() and clear().
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(std::move(request));
}

std::vector<ReceivedRequest> RecordingReceiver::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void RecordingReceiver::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

}  // namespace qxtest
