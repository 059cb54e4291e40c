// qxpilot: the command-line client of QXPilot, for integrators and operators.
#include "bridge/links/LinkCommands.h"
#include "tools/qxpilot/Commands.h"
#include "tools/qxpilot/Utf8Arguments.h"

#include <cstdio>
#include <cstring>

namespace {

// Pairs a client command's name with the one-line summary that Usage prints beside it.
struct Command {
    const char* name;
    const char* summary;
};

// These commands all go to RunClientCommand, which is told which name was typed. main matches them
// before the other command names, and Usage lists them first, in this order.
constexpr Command kClientCommands[] = {
    {"start-daemon", "start the daemon process"},
    {"start", "ask the daemon to start the terminal connection and load its configuration"},
    {"add-module", "register a window kind for a piloting module"},
    {"pilot", "pilot the terminal to an instrument"},
    {"stop", "stop the daemon"},
    {"last-error", "print the library's last system error"},
};

// Prints the table's commands and then the commands that main dispatches one by one below it. Each
// name is left-aligned in a 15-character column so that the summaries line up.
void Usage(FILE* out) {
    std::fprintf(out, "usage: qxpilot COMMAND [arguments]   (qxpilot COMMAND --help for details)\n\ncommands:\n");
    for (const Command& c : kClientCommands) std::fprintf(out, "  %-15s %s\n", c.name, c.summary);
    std::fprintf(out, "  %-15s %s\n", "check-config", "check a piloting configuration file and print its dump");
    std::fprintf(out, "  %-15s %s\n", "resolve", "show the piloting value a request would send, without a daemon");
    std::fprintf(out, "  %-15s %s\n", "why", "tell from a daemon log what became of each pilot request");
    std::fprintf(out, "  %-15s %s\n", "check-bridge", "check the FDC3 and hyperlink bridge's configuration file");
    std::fprintf(out, "  %-15s %s\n", "bridge-dry-run",
                 "show the PilotQuodrix call the bridge would make for an instrument, or its refusal");
    std::fprintf(out, "  %-15s %s\n", "register-url", "make qxpilot: links pilot the terminal through a mapping file");
    std::fprintf(out, "  %-15s %s\n", "unregister-url", "remove the qxpilot: link registration");
    std::fprintf(out, "  %-15s %s\n", "open-url",
                 "pilot from one qxpilot: link, only if a daemon serves (what a registered link runs)");
}

}  // namespace

int main(int argc, char** argv) {
    // Running with no command at all counts as a usage error: the text goes to stderr and the exit
    // status is 2. An explicit --help, -h or help prints the same text to stdout and exits with 0.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        Usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const char* command = argv[1];
    for (const Command& c : kClientCommands) {
        // Every handler receives only the arguments after the command name, which is argc - 2 of
        // them starting at argv[2].
        if (std::strcmp(command, c.name) == 0) return RunClientCommand(command, argc - 2, argv + 2);
    }
    if (std::strcmp(command, "check-config") == 0) return RunCheckConfig(argc - 2, argv + 2);
    if (std::strcmp(command, "resolve") == 0) return RunResolve(argc - 2, argv + 2);
    if (std::strcmp(command, "why") == 0) return RunWhy(argc - 2, argv + 2);
    if (std::strcmp(command, "check-bridge") == 0) return RunCheckBridge(argc - 2, argv + 2);
    if (std::strcmp(command, "bridge-dry-run") == 0) return RunBridgeDryRun(argc - 2, argv + 2);
    // The three link commands read their arguments through Utf8Arguments; every other handler gets
    // the raw argv.
    if (std::strcmp(command, "register-url") == 0) return RunRegisterUrl(Utf8Arguments(argc - 2, argv + 2));
    if (std::strcmp(command, "unregister-url") == 0) return RunUnregisterUrl(Utf8Arguments(argc - 2, argv + 2));
    if (std::strcmp(command, "open-url") == 0) return RunOpenUrl(Utf8Arguments(argc - 2, argv + 2));
    // An unknown name prints the usage to stderr and returns 2, the same status as a missing
    // command.
    std::fprintf(stderr, "qxpilot: unknown command '%s'\n\n", command);
    Usage(stderr);
    return 2;
}
