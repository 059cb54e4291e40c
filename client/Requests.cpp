// The sending exports' logic, the UTF-8 conversions and the process-wide last error.
#include "client/ClientCore.h"

#include "common/WindowKinds.h"

#include <atomic>
#include <new>
#include <vector>

namespace {

// Shared by every thread of the process and written without ordering: whichever export wrote last wins.
std::atomic<std::uint32_t> lastSystemError{0};

}  // namespace

std::uint32_t LastSystemError() noexcept { return lastSystemError.load(std::memory_order_relaxed); }

void SetLastSystemError(std::uint32_t error) noexcept { lastSystemError.store(error, std::memory_order_relaxed); }

// Finds the daemon only through its control window class; when no such window exists, it returns
// kClientNoDaemon and leaves the recorded error untouched. Otherwise it sends the record
// synchronously as WM_COPYDATA and returns kClientOk whatever the daemon answered. The caller gets
// that answer only by passing `answer`.
std::int32_t SendControlRequest(std::uint32_t code, const void* record, DWORD size, LRESULT* answer) noexcept {
    HWND daemon = FindWindowA(kControlWindowClass, nullptr);
    if (daemon == nullptr) return kClientNoDaemon;
    COPYDATASTRUCT copy{};
    copy.dwData = code;
    copy.cbData = size;
    copy.lpData = const_cast<void*>(record);
    // A successful send may leave an older error in place: clear it, so the error recorded is the send's own.
    SetLastError(ERROR_SUCCESS);
    const LRESULT result = SendMessageA(daemon, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
    // Recorded whether or not the send succeeded, so LastSystemError reflects this send alone.
    SetLastSystemError(GetLastError());
    if (answer != nullptr) *answer = result;
    return kClientOk;
}

// An older daemon ignores code 5 and returns 0, so 0 maps to kClientDaemonTooOld, as does any
// value outside the three answers. For example, 0x51580502 gives kClientUnknownWindowKind.
std::int32_t PilotWindowsResult(LRESULT answer) noexcept {
    switch (answer) {
    case PILOT_ANSWER_ACCEPTED: return kClientOk;
    case PILOT_ANSWER_UNKNOWN_KINDS: return kClientUnknownWindowKind;
    case PILOT_ANSWER_REFUSED: return kClientRequestRefused;
    default: return kClientDaemonTooOld;
    }
}

std::int32_t ClientStopDaemon() noexcept {
    // Each export clears the recorded error first, so a call that fails before sending, such as
    // one with no daemon, leaves 0 rather than an earlier call's error.
    SetLastSystemError(0);
    return SendControlRequest(PILOT_REQ_STOP, nullptr, 0);
}

std::int32_t ClientStartQuodrix(const char* address, std::int32_t port, const char* configFile) noexcept {
    SetLastSystemError(0);
    StartRequest record = MakeStartRequest(address, port, configFile);
    return SendControlRequest(PILOT_REQ_START_TERMINAL, &record, sizeof record);
}

std::int32_t ClientAddPilotingModule(const char* moduleName, const char* windowKind) noexcept {
    SetLastSystemError(0);
    ModuleRequest record = MakeModuleRequest(moduleName, windowKind);
    return SendControlRequest(PILOT_REQ_ADD_MODULE, &record, sizeof record);
}

std::int32_t ClientPilotQuodrix(const PilotArguments& arguments) noexcept {
    SetLastSystemError(0);
    PilotRequest record = MakePilotRequest(arguments);
    return SendControlRequest(PILOT_REQ_PILOT, &record, sizeof record);
}

std::int32_t ClientPilotQuodrixWindows(const char* windowKinds, const PilotArguments& arguments) noexcept {
    SetLastSystemError(0);
    // The list is checked before anything is sent. An empty list, an empty item, an unknown name
    // or an over-long list all return kClientUnknownWindowKind, and the daemon is never contacted.
    const qx::WindowKindList kinds = qx::ParseWindowKindList(windowKinds);
    if (!kinds.ok()) return kClientUnknownWindowKind;
    PilotWindowsRequest record = MakePilotWindowsRequest(arguments, kinds.bits);
    LRESULT answer = 0;
    const std::int32_t sent = SendControlRequest(PILOT_REQ_PILOT_WINDOWS, &record, sizeof record, &answer);
    // The daemon's answer is read only when the send reached a window; kClientNoDaemon is passed
    // through unchanged.
    return sent == kClientOk ? PilotWindowsResult(answer) : sent;
}

namespace {

// Converts in two passes, UTF-8 to UTF-16 and then UTF-16 to `codePage`. Each pass first measures
// with a null buffer, then fills a buffer of that size. Null or empty input succeeds with empty
// text. Any failing call leaves ok false and stores GetLastError in result.error.
TextConversion ConvertUtf8(const char* text, UINT codePage) {
    TextConversion result;
    if (text == nullptr || *text == '\0') {
        result.ok = true;
        return result;
    }
    // A length of -1 makes the count include the terminator. For example, "abc" measures 4, so the
    // buffer holds the converted terminator plus one spare zero.
    int wideLength = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (wideLength <= 0) {
        result.error = GetLastError();
        return result;
    }
    std::vector<wchar_t> wide(static_cast<std::size_t>(wideLength) + 1, L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), wideLength) <= 0) {
        result.error = GetLastError();
        return result;
    }
    int length = WideCharToMultiByte(codePage, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        result.error = GetLastError();
        return result;
    }
    std::vector<char> narrow(static_cast<std::size_t>(length) + 1, '\0');
    if (WideCharToMultiByte(codePage, 0, wide.data(), -1, narrow.data(), length, nullptr, nullptr) <= 0) {
        result.error = GetLastError();
        return result;
    }
    // Built from the pointer, the string stops at the first null, so the terminator is not part of
    // result.text.
    result.text = narrow.data();
    result.ok = true;
    return result;
}

}  // namespace

TextConversion Utf8ToCodePage(const char* text, UINT codePage) {
    // Nothing may escape through a C export: running out of memory is a failed conversion.
    try {
        return ConvertUtf8(text, codePage);
    } catch (const std::bad_alloc&) {
        TextConversion failed;
        failed.error = ERROR_NOT_ENOUGH_MEMORY;
        return failed;
    }
}

TextConversion Utf8ToAnsi(const char* text) { return Utf8ToCodePage(text, CP_ACP); }

// The converter and the starter are passed in, and the steps run in a fixed order: null check,
// conversion, then empty check. A converted empty path, including one converted from "", returns
// kClientEmptyPath. A conversion failure records the converter's error and returns
// kClientConversionFailed.
std::int32_t StartDaemonUtf8Flow(const char* exePath, bool integrityLaunch, const char* logDir,
                                 TextConverter convert, DaemonStarter startDaemon) {
    SetLastSystemError(0);
    if (exePath == nullptr) return kClientNullPath;
    TextConversion path = convert(exePath);
    if (!path.ok) {
        SetLastSystemError(path.error);
        return kClientConversionFailed;
    }
    if (path.text.empty()) return kClientEmptyPath;
    // A null directory becomes the empty one, so the daemon always gets "-log_path=".
    std::string directory;
    if (logDir != nullptr) {
        TextConversion converted = convert(logDir);
        if (!converted.ok) {
            SetLastSystemError(converted.error);
            return kClientConversionFailed;
        }
        directory = std::move(converted.text);
    }
    return startDaemon(path.text.c_str(), integrityLaunch, directory.c_str());
}

// Only the configuration file name is converted; the address is passed to the starter as given. A
// null name, or one that converts to empty, returns kClientNoConfigFile.
std::int32_t StartQuodrixUtf8Flow(const char* address, std::int32_t port, const char* configFile,
                                  TextConverter convert, QuodrixStarter startQuodrix) {
    SetLastSystemError(0);
    if (configFile == nullptr) return kClientNoConfigFile;
    TextConversion file = convert(configFile);
    if (!file.ok) {
        SetLastSystemError(file.error);
        return kClientConversionFailed;
    }
    if (file.text.empty()) return kClientNoConfigFile;
    SetLastSystemError(0);
    return startQuodrix(address, port, file.text.c_str());
}
