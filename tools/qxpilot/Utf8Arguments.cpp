/*
 * Rebuilds the command's own arguments as UTF-8 by splitting the wide command line with
 * CommandLineToArgvW and skipping the program and command names. When the wide split does not give
 * exactly argc plus two entries, Utf8Arguments falls back to copying argv unchanged.
 */
#include "tools/qxpilot/Utf8Arguments.h"

#include "common/UniqueResource.h"
#include "common/WideText.h"

#include <windows.h>

#include <shellapi.h>

std::optional<std::vector<std::string>> Utf8CommandArguments(std::size_t count) {
    int wideCount = 0;
    qx::UniqueLocal<LPWSTR*> wide(CommandLineToArgvW(GetCommandLineW(), &wideCount));
    // The command's own arguments follow the program name and the command name.
    if (!wide || wideCount < 2 || static_cast<std::size_t>(wideCount) != count + 2) return std::nullopt;
    std::vector<std::string> out;
    for (int i = 2; i < wideCount; ++i) out.push_back(qx::Utf8FromWide(wide.get()[i]));
    return out;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    if (auto utf8 = Utf8CommandArguments(static_cast<std::size_t>(argc))) return std::move(*utf8);
    return std::vector<std::string>(argv, argv + argc);
}
