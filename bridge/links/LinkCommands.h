// The qxpilot: link commands, for the programs that run them: register-url and unregister-url write and remove the
// scheme, open-url pilots from one link. Each takes its own arguments in UTF-8 and returns the exit status.
#pragma once

#include <string>
#include <vector>

// register-url --config FILE [--user | --all-users], unregister-url [--user | --all-users]
int RunRegisterUrl(const std::vector<std::string>& arguments);
int RunUnregisterUrl(const std::vector<std::string>& arguments);
// Who runs open-url: qxpilot's command, which answers on its console, or QXLinkOpener.exe, the program that
// registered links run, which has none: it also shows a link that moved nothing in a small message box, unless
// the mapping file turns that off ([Links] ShowRefusals=no). Both check, decide and log alike.
struct LinkOpener {
    const char* name;   // on the error stream
    const char* usage;  // in the usage line
    bool messageBox;
};
inline constexpr LinkOpener kOpenUrlCommand{"qxpilot open-url", "qxpilot open-url", false};
inline constexpr LinkOpener kLinkOpenerProgram{"QXLinkOpener", "QXLinkOpener.exe", true};

// open-url [--config FILE] URL
int RunOpenUrl(const std::vector<std::string>& arguments, const LinkOpener& opener = kOpenUrlCommand);
