'use strict';
// A session from Node.js, run from the unzipped kit (after "npm install" in this folder, which fetches koffi):
//   node bindings\node\example.js [LOG_DIR]      (LOG_DIR: default the TEMP folder)
// Without a terminal, register the simulator first: tools\Velo.exe /RegServer --journal C:\Temp\velo.journal
const os = require('os');
const path = require('path');
const iqxpilotst = require('./iqxpilotst');

// This file lies in <sdk>\bindings\node.
const sdk = path.resolve(__dirname, '..', '..');
const logDir = path.resolve(process.argv[2] || os.tmpdir());
const qx = iqxpilotst.load(sdk);

function check(call, rc) {
    if (rc !== iqxpilotst.IQXP_OK) {
        throw new Error(`${call} returned ${rc} (system error ${qx.GetSystemLastError() >>> 0})`);
    }
}

console.log(`${process.arch} Node, library ${qx.path}, daemon ${iqxpilotst.daemonPath(sdk)}`);
// 0 also when a daemon already serves this session. The daemon reads its log folder up to the first blank:
// quote it.
check('StartDaemon_Utf8', qx.StartDaemon_Utf8(iqxpilotst.daemonPath(sdk), 0, `"${logDir}"`));
try {
    // A full path: a bare name is looked for in the Windows folder.
    check('StartQuodrix_Utf8', qx.StartQuodrix_Utf8('127.0.0.1', 7001, path.join(sdk, 'examples', 'desk.dat')));
    // The module names the terminal's window group; the daemon creates it, and its Vista and Chart windows, if
    // missing.
    check('AddPilotingModule', qx.AddPilotingModule('NodeDesk', 'Vista'));
    check('AddPilotingModule', qx.AddPilotingModule('NodeDesk', 'Chart'));
    // Place 25, market 1: desk.dat's [Extension_Paris] rule, by ISIN; to every window of the kinds the module
    // registered.
    check('PilotQuodrix', qx.PilotQuodrix(25, 7, 1, 0, 'ABC', null, 'G1', 'XS0000000017', 'EUR', null, null));
    // Another share, to the group's Chart windows only: the Vista window keeps the first one.
    check('PilotQuodrixWindows',
          qx.PilotQuodrixWindows('Chart', 25, 7, 1, 0, 'TTE', null, 'G1', 'FR0000120271', 'EUR', null, null));
} finally {
    check('StopDaemon', qx.StopDaemon());
}
// 0 means the daemon had each request; whether the value reached a window is in its log.
const day = new Date();
const stamp = `${day.getFullYear()}${String(day.getMonth() + 1).padStart(2, '0')}${String(day.getDate()).padStart(2, '0')}`;
console.log('Sent ISIN=XS0000000017.PA to the windows of group NodeDesk, then ISIN=FR0000120271.PA to its Chart window.');
console.log(`Daemon log: ${path.join(logDir, `qxpilotst_${stamp}.log`)}: one line ` +
            '"Value sent to quodrix : [ISIN=XS0000000017.PA]" per window reached.');
console.log('With the simulator, its journal shows IVistaWindow.Pilot ... value=ISIN=XS0000000017.PA and ' +
            'IChartWindow.Pilot ... value=ISIN=FR0000120271.PA.');
