// Subcommands of qxpilot; each one lives in its own file and returns the process exit status.
#pragma once

// Client library commands (start-daemon, start, add-module, pilot, stop, last-error), through IQXPilotSt.dll.
int RunClientCommand(const char* command, int argc, char** argv);
// check-config FILE
int RunCheckConfig(int argc, char** argv);
// resolve --config FILE --place P --market M [...]
int RunResolve(int argc, char** argv);
// why [--log FILE | --log-dir DIR] [--last N]
int RunWhy(int argc, char** argv);
// check-bridge FILE
int RunCheckBridge(int argc, char** argv);
// bridge-dry-run --config FILE (--url URL | --isin X --mic M ...)
int RunBridgeDryRun(int argc, char** argv);
// register-url, unregister-url and open-url are the bridge's: bridge/links/LinkCommands.h.
