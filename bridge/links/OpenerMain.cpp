// QXLinkOpener.exe: what a registered qxpilot: link runs. A Windows program with no console, so that a link clicked
// in Excel, a browser or a chat opens no console window; it runs what qxpilot open-url runs (the same checks, exit
// statuses, error-stream and link-log lines) and shows a link that moved nothing in a small message box, which the
// mapping file's [Links] ShowRefusals=no turns off.
//   QXLinkOpener.exe [--config FILE] URL
#include "bridge/links/LinkCommands.h"
#include "common/UniqueResource.h"
#include "common/WideText.h"

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // The wide command line: a link or a mapping file's path may hold what the ANSI code page cannot.
    int count = 0;
    qx::UniqueLocal<LPWSTR*> argv(CommandLineToArgvW(GetCommandLineW(), &count));
    std::vector<std::string> arguments;
    for (int i = 1; argv && i < count; ++i) arguments.push_back(qx::Utf8FromWide(argv.get()[i]));
    return RunOpenUrl(arguments, kLinkOpenerProgram);
}
