'use strict';
// The Node binding's declarations exercised where they can go wrong, with no daemon running: each failure code
// comes back through the declared types (null and empty texts), and daemonPath follows Windows' bitness, not
// this Node's. Writes one "ok" or "FAIL" line per case to OUT_FILE (a Windows Node cannot write to a pipe);
// the exit status is the number of failures.
//   node binding-errors.js SDK_FOLDER OUT_FILE
const fs = require('fs');
const path = require('path');
const [sdkArg, outFile] = process.argv.slice(2);
const sdk = path.resolve(sdkArg);
const iqxpilotst = require(path.join(sdk, 'bindings', 'node', 'iqxpilotst.js'));

const lines = [];
let failures = 0;
function expect(what, holds, detail) {
    lines.push(`${holds ? 'ok  ' : 'FAIL'} ${what}: ${detail}`);
    if (!holds) failures++;
}

try {
    const qx = iqxpilotst.load(sdk);
    expect(`load in a ${process.arch} Node`, qx.path === path.join(sdk, 'bin', iqxpilotst.arch, 'IQXPilotSt.dll'), qx.path);
    let rc = qx.StopDaemon();
    expect('StopDaemon without a daemon', rc === iqxpilotst.IQXP_NO_DAEMON, `returned ${rc}`);
    rc = qx.PilotQuodrix(25, 7, 1, 0, null, null, null, null, null, null, null);
    expect('PilotQuodrix with null texts, no daemon', rc === iqxpilotst.IQXP_NO_DAEMON, `returned ${rc}`);
    rc = qx.PilotQuodrixWindows('Chart', 25, 7, 1, 0, null, null, null, null, null, null, null);
    expect('PilotQuodrixWindows, no daemon', rc === iqxpilotst.IQXP_NO_DAEMON, `returned ${rc}`);
    for (const kinds of [null, '', 'Hologram', 'Vista,,Chart']) {
        rc = qx.PilotQuodrixWindows(kinds, 25, 7, 1, 0, 'ABC', null, null, null, null, null, null);
        expect(`PilotQuodrixWindows with the kinds ${JSON.stringify(kinds)}`,
               rc === iqxpilotst.IQXP_UNKNOWN_WINDOW_KIND, `returned ${rc}`);
    }
    rc = qx.StartQuodrix_Utf8('127.0.0.1', 7001, null);
    expect('StartQuodrix_Utf8 with a null file', rc === iqxpilotst.IQXP_NO_CONFIG_FILE, `returned ${rc}`);
    rc = qx.StartDaemon_Utf8(null, 0, null);
    expect('StartDaemon_Utf8 with a null path', rc === iqxpilotst.IQXP_NULL_PATH, `returned ${rc}`);
    rc = qx.StartDaemon_Utf8('', 0, null);
    expect('StartDaemon_Utf8 with an empty path', rc === iqxpilotst.IQXP_EMPTY_PATH, `returned ${rc}`);
    rc = qx.StartDaemon(path.join(sdk, 'bin', 'no-such-daemon.exe'), 0, null);
    expect('StartDaemon of a missing program', rc === iqxpilotst.IQXP_CREATE_FAILED, `returned ${rc}`);
    expect('the library\'s system error after 102', qx.GetSystemLastError() === 0, `${qx.GetSystemLastError()}`);
    // This prefix is 64-bit Windows: the x64 daemon, from a 32-bit Node as well.
    const daemon = iqxpilotst.daemonPath(sdk);
    expect(`daemonPath in a ${process.arch} Node on 64-bit Windows`,
           daemon === path.join(sdk, 'bin', 'x64', 'QXPilotSt.exe'), daemon);
} catch (error) {
    expect('no exception', false, error.stack);
}
lines.push(`${failures} failure(s)`);
fs.writeFileSync(outFile, lines.join('\n') + '\n');
process.exitCode = failures;
