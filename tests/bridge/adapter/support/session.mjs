// A Wine session for the adapter's end-to-end tests: the terminal simulator registered with a journal, a
// mapping file copied from examples/bridge.ini with this session's paths, QXBridge.exe started on it (it
// starts the daemon and registers the modules), and the clean-up of all of it, each process by its id.
//
// The session's folder, the mapping file and copies of QXBridge.exe, the daemon and the library it runs are on
// the prefix's C: drive: the bridge refuses a mapping file or a daemon that someone other than the
// administrators and the user may change, folders above included, and the clone may be anywhere (below /tmp,
// which Wine shows as writable by everyone: it does not model the sticky bit).
//
// Environment (set by CTest): QX_BUILD_DIR (the x64 build tree, its wine-run.sh and bin/), QX_SOURCE_DIR,
// QX_BRIDGE_EXE (QXBridge.exe); QX_WINEPREFIX when wine-run.sh runs in another prefix of ours.
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, closeSync, copyFileSync, existsSync, mkdirSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join, relative, resolve, sep } from 'node:path';

const env = name => {
    const value = process.env[name];
    if (!value) throw new Error(`${name} is not set: run this test through CTest`);
    return value;
};

// The prefix wine-run.sh runs in, and its C: drive.
const prefix = () => resolve(process.env.QX_WINEPREFIX || join(env('QX_BUILD_DIR'), 'wineprefix'));
const driveC = () => join(prefix(), 'drive_c');

// A path as Windows programs of the prefix see it: on drive C: below its drive_c, else on Z:, the Unix root.
export const winPath = path => {
    const below = relative(driveC(), resolve(path));
    if (below && !below.startsWith('..') && !below.startsWith(sep)) return `C:\\${below.replaceAll('/', '\\')}`;
    return `Z:${resolve(path).replaceAll('/', '\\')}`;
};

// C:\qxtests\adapter\NAME, made fresh, it and the folders to it writable by this user alone whatever the umask.
function ownFolder(name) {
    const folder = join(driveC(), 'qxtests', 'adapter', name);
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(join(folder, 'logs'), { recursive: true });
    for (let f = folder; f !== driveC(); f = dirname(f)) chmodSync(f, 0o755);
    return folder;
}

export const sleep = ms => new Promise(r => setTimeout(r, ms));

// Waits for `probe()` to return a truthy value, checking every 100 ms; past `boundMs` it fails with what it
// waited for and `detail()`. A bound on a wait for an event, never a pass condition on time.
export async function waitFor(what, probe, { boundMs = 60000, detail = () => '' } = {}) {
    const end = Date.now() + boundMs;
    for (;;) {
        const value = await probe();
        if (value) return value;
        if (Date.now() > end) throw new Error(`gave up waiting for ${what} after ${boundMs} ms${detail() ? `: ${detail()}` : ''}`);
        await sleep(100);
    }
}

// A port that was free a moment ago on 127.0.0.1.
export async function freePort() {
    const server = createServer();
    await new Promise((ok, fail) => { server.once('error', fail); server.listen(0, '127.0.0.1', ok); });
    const { port } = server.address();
    await new Promise(ok => server.close(ok));
    return port;
}

// The journal's window pilots: [{kind, value, groupName}] from its IGroups.Add and *Window.Pilot lines.
export function journalPilots(path) {
    if (!existsSync(path)) return [];
    const groups = new Map();
    const pilots = [];
    for (const raw of readFileSync(path, 'utf8').split('\n')) {
        const [call, ...fields] = raw.replace(/\r$/, '').split('\t');
        const field = name => fields.find(f => f.startsWith(`${name}=`))?.slice(name.length + 1);
        if (call === 'IGroups.Add' && field('key') !== undefined) groups.set(field('key'), field('name'));
        if (/Window\.Pilot$/.test(call)) pilots.push({ kind: call.replace(/\.Pilot$/, ''), value: field('value'), groupName: groups.get(field('group')) });
    }
    return pilots;
}

export class BridgeSession {
    constructor(name) {
        this.build = env('QX_BUILD_DIR');
        this.source = env('QX_SOURCE_DIR');
        this.work = ownFolder(name);
        // What the mapping file makes run, beside each other as shipped.
        const bin = join(this.work, 'bin');
        mkdirSync(bin);
        const programs = { bridgeExe: env('QX_BRIDGE_EXE') };
        for (const name of ['QXPilotSt.exe', 'IQXPilotSt.dll', 'qxpilot.exe']) programs[name] = join(this.build, 'bin', name);
        for (const from of Object.values(programs)) copyFileSync(from, join(bin, from.split('/').pop()));
        this.bridgeExe = join(bin, programs.bridgeExe.split('/').pop());
        this.daemonExe = join(bin, 'QXPilotSt.exe');
        this.qxpilot = join(bin, 'qxpilot.exe');
        this.runner = join(this.build, 'wine-run.sh');
        this.velo = join(this.build, 'bin', 'Velo.exe');
        this.journal = join(this.work, 'velo.journal');
        this.config = join(this.work, 'bridge.ini');
        this.tokenFile = join(this.work, 'bridge.token');
        this.registered = false;
        this.bridge = null;
    }

    // Runs a Windows program of the build to its end, output to a file (never a pipe: a daemon started on the
    // way inherits it and would hold a pipe's reader until it exits). Returns {status, output}.
    run(program, args, boundSeconds = 120) {
        const out = join(this.work, 'step.out');
        const fd = openSync(out, 'w');
        try {
            const started = Date.now();
            const r = spawnSync('timeout', [String(boundSeconds), this.runner, program, ...args], { stdio: ['ignore', fd, fd] });
            this.say(`${program.split('/').pop()} ${args.join(' ')}: exit ${r.status} in ${Date.now() - started} ms`);
            return { status: r.status, output: readFileSync(out, 'utf8').trim() };
        } finally {
            closeSync(fd);
        }
    }

    // A line of the test's output: what ran, and when since the session began.
    say(text) {
        this.began ??= Date.now();
        console.log(`# [${((Date.now() - this.began) / 1000).toFixed(1)} s] ${text}`);
    }

    // examples/bridge.ini as shipped, with the daemon, its log folder and desk.dat of this build tree, and the
    // adapter's and the listener's settings the test asks for, each on the line where the example has it.
    // modules: the lines of [Modules] in place of the example's.
    writeConfig({ followChannel = false, allowedOrigins = [], modules = null } = {}) {
        const values = {
            Daemon: winPath(this.daemonExe),
            LogDir: winPath(join(this.work, 'logs')),
            Configuration: winPath(join(this.source, 'examples', 'desk.dat')),
            FollowChannel: followChannel ? 'yes' : 'no',
            AllowedOrigins: allowedOrigins.join(' '),
        };
        const shipped = readFileSync(join(this.source, 'examples', 'bridge.ini'), 'utf8');
        const seen = new Set();
        const text = shipped.replace(/^(\w+)=.*$/gm, (line, key) => {
            if (!(key in values)) return line;
            seen.add(key);
            return `${key}=${values[key]}`;
        });
        const missing = Object.keys(values).filter(k => !seen.has(k));
        if (missing.length) throw new Error(`examples/bridge.ini has no line for ${missing.join(', ')}`);
        const withModules = modules === null ? text
            : text.replace(/^\[Modules\]\r?\n(?:[^;\[\r\n][^\r\n]*\r?\n)*/m, `[Modules]\n${modules.map(m => `${m}\n`).join('')}`);
        if (modules !== null && !withModules.includes(`[Modules]\n${modules[0]}\n`)) throw new Error('examples/bridge.ini has no [Modules]');
        writeFileSync(this.config, withModules);
    }

    // The simulator registered for COM with this test's journal (and `options`, its groups say): the daemon's
    // first connection starts it.
    registerTerminal(options = []) {
        const r = this.run(this.velo, ['/RegServer', '--journal', winPath(this.journal), ...options]);
        if (r.status !== 0) throw new Error(`Velo /RegServer failed (${r.status}): ${r.output}`);
        this.registered = true;
    }

    // Starts QXBridge.exe and waits for its token file, which it writes once it listens.
    async startBridge({ port, followChannel = false, allowedOrigins = [], modules = null }) {
        this.port = port;
        this.writeConfig({ followChannel, allowedOrigins, modules });
        rmSync(this.tokenFile, { force: true });
        this.bridgeOutput = join(this.work, 'bridge.out');
        const fd = openSync(this.bridgeOutput, 'w');
        const args = ['--config', winPath(this.config), '--port', String(port), '--token-file', winPath(this.tokenFile)];
        // wine-run.sh execs wine, and Wine runs the program in the process it starts: this id is the bridge's.
        this.bridge = spawn(this.runner, [this.bridgeExe, ...args], { stdio: ['ignore', fd, fd] });
        closeSync(fd);
        this.bridgeExit = new Promise(ok => this.bridge.once('exit', (code, signal) => ok({ code, signal })));
        let exited = null;
        this.bridgeExit.then(e => { exited = e; });
        this.token = await waitFor('the bridge\'s token file', () => {
            if (exited) throw new Error(`QXBridge.exe exited (${JSON.stringify(exited)}) before writing its token: ${this.bridgeLog()}`);
            const text = existsSync(this.tokenFile) ? readFileSync(this.tokenFile, 'utf8') : '';
            return /^[0-9a-f]{64}\r?\n$/i.test(text) ? text.trim() : null;
        }, { detail: () => this.bridgeLog() });
        this.origin = `http://127.0.0.1:${port}`;
        this.say(`QXBridge.exe serves ${this.origin}/`);
        return this.token;
    }

    // The bridge's own log, whole.
    bridgeLogText() {
        const log = join(this.work, 'logs', `QXBridge-${this.port}.log`);
        return existsSync(log) ? readFileSync(log, 'utf8') : '';
    }

    bridgeLog() {
        const out = this.bridgeOutput && existsSync(this.bridgeOutput) ? readFileSync(this.bridgeOutput, 'utf8').trim() : '';
        const log = join(this.work, 'logs', `QXBridge-${this.port}.log`);
        const lines = existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n').slice(-8).join(' | ') : '(no bridge log)';
        return `output: ${out || '(none)'}; log: ${lines}`;
    }

    daemonLog() {
        const dir = join(this.work, 'logs');
        const r = spawnSync('sh', ['-c', `cat "${dir}"/qxpilotst_*.log 2>/dev/null`], { encoding: 'utf8' });
        return r.stdout || '';
    }

    // The adapter's settings as the bridge wrote them into the page it serves.
    async pageSettings() {
        const response = await fetch(`${this.origin}/`);
        const page = await response.text();
        if (response.status !== 200) throw new Error(`GET / answered ${response.status}: ${page.slice(0, 200)}`);
        const match = page.match(/<script id="qxpilot-settings" type="application\/json">([^<]*)<\/script>/);
        if (!match) throw new Error('the page holds no settings element');
        return { page, settings: JSON.parse(match[1]) };
    }

    // What the adapter's page does: POST /pilot, same origin, with the token.
    post = body => fetch(`${this.origin}/pilot`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-QXPilot-Token': this.token },
        body,
    });

    // Resolves once the journal shows VALUE piloted into a window of a module the bridge registered.
    async piloted(value, modules = ['Trader', 'Charts']) {
        const found = await waitFor(`${value} in the simulator's journal`, () =>
            journalPilots(this.journal).find(p => p.value === value && modules.includes(p.groupName)),
        { detail: () => `journal: ${JSON.stringify(journalPilots(this.journal).slice(-6))}; daemon log tail: ${this.daemonLog().trim().split('\n').slice(-5).join(' | ')}` });
        this.say(`${value} reached a ${found.kind} of ${found.groupName}`);
        return found;
    }

    // Everything this session started, each by its id or its own stop command, whatever state it is in.
    async stop() {
        const problems = [];
        if (this.bridge) {
            const r = this.run(this.bridgeExe, ['--stop', '--port', String(this.port)], 60);
            let timer;
            const ended = await Promise.race([this.bridgeExit, new Promise(ok => { timer = setTimeout(() => ok(null), 30000); })]);
            clearTimeout(timer);
            this.say(`the bridge ended: ${JSON.stringify(ended)}`);
            if (!ended) {
                problems.push(`QXBridge.exe --stop (${r.status}: ${r.output}) did not end the bridge: killed`);
                this.bridge.kill('SIGKILL');
                await this.bridgeExit;
            } else if (r.status !== 0) {
                problems.push(`QXBridge.exe --stop exited ${r.status}: ${r.output}`);
            }
            this.bridge = null;
        }
        // The bridge never stops the daemon: the test does (no daemon running is not a problem here).
        this.run(this.qxpilot, ['stop'], 60);
        if (this.registered) {
            this.run(this.velo, ['--signal', 'quit'], 30);
            const r = this.run(this.velo, ['/UnregServer'], 30);
            if (r.status !== 0) problems.push(`Velo /UnregServer failed: ${r.output}`);
            this.registered = false;
        }
        return problems;
    }
}
