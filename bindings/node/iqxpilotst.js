'use strict';
// QXPilot client library for Node.js and Electron on Windows, through koffi (npm install koffi).
// A 32-bit Node (process.arch 'ia32') loads the x86 IQXPilotSt.dll, whose exports are __stdcall; an x64 Node
// the x64 one (one calling convention). Every function returns the library's 32-bit return code.
//
//   const iqxpilotst = require('./iqxpilotst');
//   const qx = iqxpilotst.load('C:\\QXPilot-1.0.0');   // the unzipped SDK folder, or a path to IQXPilotSt.dll
//   qx.StartDaemon_Utf8(iqxpilotst.daemonPath(sdk), 0, logDir); ...
//
// Texts: JavaScript strings are passed as NUL-terminated UTF-8. That is what the _Utf8 exports take (use them
// for paths); the plain exports take the ANSI code page, the same bytes for ASCII texts (instrument fields,
// module and window kind names). null passes a null text (sent as empty).
const fs = require('fs');
const path = require('path');
const koffi = require('koffi');

const codes = {
    IQXP_OK: 0,
    IQXP_CONVERSION_FAILED: 1,
    IQXP_NO_DAEMON: 100,
    IQXP_NULL_PATH: 101,
    IQXP_CREATE_FAILED: 102,
    IQXP_NOT_IDLE: 103,
    IQXP_EMPTY_PATH: 107,
    IQXP_UNKNOWN_WINDOW_KIND: 108,
    IQXP_DAEMON_TOO_OLD: 109,
    IQXP_REQUEST_REFUSED: 110,
    IQXP_NO_CONFIG_FILE: -1,
};

// The exports as in IQXPilotSt.h; the convention is inserted per architecture.
const SIGNATURES = [
    'int32_t CALL StartDaemon(const char *exePath, uint8_t integrityLaunch, const char *logDir)',
    'int32_t CALL StartDaemon_Utf8(const char *exePath, uint8_t integrityLaunch, const char *logDir)',
    'int32_t CALL StopDaemon()',
    'int32_t CALL StartQuodrix(const char *address, int32_t port, const char *configFile)',
    'int32_t CALL StartQuodrix_Utf8(const char *address, int32_t port, const char *configFile)',
    'int32_t CALL AddPilotingModule(const char *moduleName, const char *windowKind)',
    'int32_t CALL PilotQuodrix(int32_t place, int32_t codeMiddle, int32_t market, int32_t extraNumber, ' +
        'const char *symbol, const char *extraCode, const char *group, const char *isin, const char *currency, ' +
        'const char *creditClass, const char *underlying)',
    'int32_t CALL PilotQuodrixWindows(const char *windowKinds, int32_t place, int32_t codeMiddle, int32_t market, ' +
        'int32_t extraNumber, const char *symbol, const char *extraCode, const char *group, const char *isin, ' +
        'const char *currency, const char *creditClass, const char *underlying)',
    'int32_t CALL GetSystemLastError()',
];

// The folder of this process's bitness under the SDK's bin/.
const arch = process.arch === 'ia32' ? 'x86' : 'x64';
const convention = process.arch === 'ia32' ? '__stdcall' : '';

function load(where) {
    let dll = where;
    if (fs.existsSync(where) && fs.statSync(where).isDirectory()) dll = path.join(where, 'bin', arch, 'IQXPilotSt.dll');
    const library = koffi.load(dll);
    const api = { path: dll };
    for (const signature of SIGNATURES) {
        const name = /CALL (\w+)\(/.exec(signature)[1];
        api[name] = library.func(signature.replace('CALL', convention));
    }
    return api;
}

let windows64 = null;

// True on 64-bit Windows, whatever this Node's bitness (a 32-bit Node there runs under WOW64).
function windowsIs64Bit() {
    if (windows64 === null) {
        if (process.arch !== 'ia32') {
            windows64 = true;
        } else {
            const kernel32 = koffi.load('kernel32.dll');
            const current = kernel32.func('void * __stdcall GetCurrentProcess()');
            const isWow64 = kernel32.func('int __stdcall IsWow64Process(void *process, _Out_ int *wow64)');
            const result = [0];
            if (!isWow64(current(), result)) throw new Error('IsWow64Process failed');
            windows64 = result[0] !== 0;
        }
    }
    return windows64;
}

// The daemon whose bitness is Windows' own, not this Node's: on 64-bit Windows the x64 daemon, which reaches
// a terminal registered for 64-bit processes only (the x86 daemon would fail there with 0x80004002,
// E_NOINTERFACE). Either daemon serves clients of both bitnesses; pass bin\x86\QXPilotSt.exe yourself only
// when the terminal is registered for 32-bit processes alone.
function daemonPath(sdkFolder) {
    return path.join(sdkFolder, 'bin', windowsIs64Bit() ? 'x64' : 'x86', 'QXPilotSt.exe');
}

module.exports = { ...codes, arch, load, daemonPath, windowsIs64Bit };
