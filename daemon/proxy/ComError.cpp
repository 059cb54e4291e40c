/*
 * Turns failing HRESULTs into log text and exceptions. ComErrorText asks the system for the code's
 * message and otherwise builds a short fallback. LogIfFailed and LogIfFalse log a warning with
 * that text and pass the result on. ComError keeps the code, the interface and that text, and,
 * when the failing object supports it, the description and source of the thread's error object.
 */
#include "daemon/proxy/ComError.h"

#include "common/UniqueResource.h"
#include "daemon/log/Logger.h"

#include <oleauto.h>

#include <cstdio>

namespace {

std::optional<std::string> SystemMessage(HRESULT hr) {
    qx::UniqueLocal<char*> text;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address
    // through the buffer argument, hence the cast of put(); the length excludes the terminator,
    // and 0 means no message.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(hr), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                  reinterpret_cast<char*>(text.put()), 0, nullptr);
    if (length == 0 || !text.get()) return std::nullopt;
    return std::string(text.get(), length);
}

std::wstring TakeBstr(ComHelper::Bstr& text) {
    // The length comes from SysStringLen, not from the first null, so a BSTR with embedded nulls
    // is kept whole; a null BSTR gives empty text.
    return text.get() ? std::wstring(text.get(), SysStringLen(text.get())) : std::wstring();
}

}  // namespace

std::string TrimMessageEnd(std::string text) {
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    return text;
}

std::string ComErrorFallbackText(HRESULT hr) {
    // 32 bytes with the terminator: the texts are cut to 31 characters.
    char text[32];
    const auto code = static_cast<unsigned long>(hr);
    // E.g. 0x80040205 gives "IDispatch error #5", while 0x80040200 itself, like any code outside
    // the range, gives "Unknown error 0x80040200".
    if (code >= 0x80040201UL && code <= 0x8004FFFFUL)
        std::snprintf(text, sizeof text, "IDispatch error #%d", static_cast<int>(code - 0x80040200UL));
    else
        std::snprintf(text, sizeof text, "Unknown error 0x%0lX", code);
    return text;
}

std::string ComErrorTextFrom(HRESULT hr, const std::optional<std::string>& systemMessage) {
    if (systemMessage) return TrimMessageEnd(*systemMessage);
    return ComErrorFallbackText(hr);
}

std::string ComErrorText(HRESULT hr) { return ComErrorTextFrom(hr, SystemMessage(hr)); }

HRESULT LogIfFailed(HRESULT hr, const char* call) noexcept {
    if (SUCCEEDED(hr)) return hr;
    const auto code = static_cast<unsigned long>(hr);
    // Building the text allocates and can throw, and the function is noexcept, so the catch keeps
    // such a throw from ending the process.
    try {
        theLogger.message(LogWarning, "%s failed: %s (0x%08lX)", call, ComErrorText(hr).c_str(), code);
    } catch (...) {
        // No memory for the text: the code alone.
        theLogger.message(LogWarning, "%s failed (0x%08lX)", call, code);
    }
    return hr;
}

bool LogIfFalse(BOOL done, const char* call) noexcept {
    if (done) return true;
    const DWORD error = GetLastError();
    // A FALSE with no last error would map to a success code that LogIfFailed ignores, so E_FAIL
    // is logged instead.
    LogIfFailed(error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error), call);
    return false;
}

ComError::ComError(HRESULT hr, const IID& iid, IUnknown* object) : m_hr(hr), m_iid(iid), m_text(ComErrorText(hr)) {
    if (!object) return;
    // Taken at once: any later call on this thread may replace the thread's error object.
    ComHelper::ComPtr<ISupportErrorInfo> support;
    if (FAILED(object->QueryInterface(IID_ISupportErrorInfo, support.putVoid())) || !support) return;
    // Only S_OK counts; S_FALSE means the interface offers no rich error information.
    if (support->InterfaceSupportsErrorInfo(iid) != S_OK) return;
    ComHelper::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return;
    ComHelper::Bstr text;
    if (SUCCEEDED(info->GetDescription(text.put()))) m_description = TakeBstr(text);
    if (SUCCEEDED(info->GetSource(text.put()))) m_source = TakeBstr(text);
}
