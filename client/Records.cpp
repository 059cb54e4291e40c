/*
 * Builds the fixed-layout records that the client sends to the daemon. Each maker
 * value-initialises a record, copies the numbers as they are and copies each text through
 * CopyField, which turns null into empty and cuts the text to the field width minus one. The
 * pilot-windows record is built from MakePilotRequest, so its first 124 bytes match a plain pilot
 * record; the window-kind bits follow them.
 */
#include "client/ClientCore.h"

// Value-initialised records are zero-filled throughout, padding included, so no stack bytes of the caller
// travel to the daemon.

StartRequest MakeStartRequest(const char* address, std::int32_t port, const char* configFile) noexcept {
    StartRequest record{};
    CopyField(record.address, address);
    record.port = port;
    CopyField(record.configFile, configFile);
    return record;
}

ModuleRequest MakeModuleRequest(const char* moduleName, const char* windowKind) noexcept {
    ModuleRequest record{};
    CopyField(record.moduleName, moduleName);
    CopyField(record.windowKind, windowKind);
    return record;
}

PilotRequest MakePilotRequest(const PilotArguments& arguments) noexcept {
    PilotRequest record{};
    record.place = arguments.place;
    record.codeMiddle = arguments.codeMiddle;
    record.market = arguments.market;
    record.extraNumber = arguments.extraNumber;
    // A text longer than its field is cut. For example, a 40-character symbol keeps its first 32
    // characters, and symbol[32] holds the terminator.
    CopyField(record.symbol, arguments.symbol);
    CopyField(record.extraCode, arguments.extraCode);
    CopyField(record.group, arguments.group);
    CopyField(record.isin, arguments.isin);
    CopyField(record.currency, arguments.currency);
    CopyField(record.creditClass, arguments.creditClass);
    CopyField(record.underlying, arguments.underlying);
    return record;
}

PilotWindowsRequest MakePilotWindowsRequest(const PilotArguments& arguments, std::uint32_t windowKinds) noexcept {
    PilotWindowsRequest record{};
    // Reusing the plain pilot maker keeps both request codes filling the shared part identically,
    // byte for byte.
    record.pilot = MakePilotRequest(arguments);
    record.windowKinds = windowKinds;
    return record;
}
