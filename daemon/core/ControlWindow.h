#pragma once

#include <windows.h>

#include <functional>

// Window procedure of the class "TarvelQXPilot".
LRESULT CALLBACK ControlWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Runs the handler of request `code`. Nothing may unwind into the system's message dispatch: an exception (memory
// exhausted by a huge configuration, say) is logged and the daemon goes on serving.
void HandleRequestGuarded(unsigned long code, const std::function<void()>& handler) noexcept;
