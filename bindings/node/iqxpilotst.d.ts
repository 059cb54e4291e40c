// Types of iqxpilotst.js: the exports of IQXPilotSt.dll as Node sees them. Strings travel as UTF-8 (see the
// module's notes); null passes a null text. Every function returns the library's return code.
export declare const IQXP_OK: 0;
export declare const IQXP_CONVERSION_FAILED: 1;
export declare const IQXP_NO_DAEMON: 100;
export declare const IQXP_NULL_PATH: 101;
export declare const IQXP_CREATE_FAILED: 102;
export declare const IQXP_NOT_IDLE: 103;
export declare const IQXP_EMPTY_PATH: 107;
export declare const IQXP_UNKNOWN_WINDOW_KIND: 108;
export declare const IQXP_DAEMON_TOO_OLD: 109;
export declare const IQXP_REQUEST_REFUSED: 110;
export declare const IQXP_NO_CONFIG_FILE: -1;

/** 'x86' in a 32-bit Node, 'x64' otherwise: the folder under the SDK's bin/ that load() uses. */
export declare const arch: 'x86' | 'x64';

export interface IQXPilotSt {
    /** The DLL that was loaded. */
    readonly path: string;
    StartDaemon(exePath: string | null, integrityLaunch: number, logDir: string | null): number;
    StartDaemon_Utf8(exePath: string | null, integrityLaunch: number, logDir: string | null): number;
    StopDaemon(): number;
    StartQuodrix(address: string | null, port: number, configFile: string | null): number;
    StartQuodrix_Utf8(address: string | null, port: number, configFile: string | null): number;
    AddPilotingModule(moduleName: string | null, windowKind: string | null): number;
    PilotQuodrix(place: number, codeMiddle: number, market: number, extraNumber: number, symbol: string | null,
                 extraCode: string | null, group: string | null, isin: string | null, currency: string | null,
                 creditClass: string | null, underlying: string | null): number;
    /** PilotQuodrix for the windows of the kinds listed only ('Chart', 'Vista,FullQuote', 'All'): 108 for a
     *  list it cannot read, 109 for a daemon older than this request. */
    PilotQuodrixWindows(windowKinds: string | null, place: number, codeMiddle: number, market: number,
                        extraNumber: number, symbol: string | null, extraCode: string | null, group: string | null,
                        isin: string | null, currency: string | null, creditClass: string | null,
                        underlying: string | null): number;
    /** The system error the library recorded for its last call (read as unsigned). */
    GetSystemLastError(): number;
}

/** Loads IQXPilotSt.dll: the DLL's own path, or the SDK folder (then bin/<arch>/IQXPilotSt.dll). */
export declare function load(sdkFolderOrDll: string): IQXPilotSt;
/** True on 64-bit Windows, whatever this Node's bitness. */
export declare function windowsIs64Bit(): boolean;
/** The SDK's daemon of Windows' bitness (bin/x64 on 64-bit Windows). */
export declare function daemonPath(sdkFolder: string): string;
