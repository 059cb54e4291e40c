// P6: from raiseIntent in headless Chromium to the value at the terminal. The browser test's harness (the
// reference agent in a page, the adapter page QXBridge.exe serves, an app that raises), the real bridge, its
// daemon and the simulator under Wine, a group with a Vista and a Chart window. Each of N ViewChart raises
// carries its own instrument; its time runs from the raise to the chart's Pilot line in the journal. Where the
// time goes, from the bridge's log (its lines' times, same clock): raise to the bridge's request line, the
// library call (request line to "sent"), and the rest to the terminal.
//   node intent-bench.mjs [N]        (environment as for the end-to-end tests; prints ROW and NOTE lines)
// The figure is compared with P2 (1 module x 1 window) of the same run: bench.sh passes its median in
// QX_P2_MS.
import { performance } from 'node:perf_hooks';
import { existsSync, readFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { BridgeSession, freePort, waitFor } from './support/session.mjs';
import { serveAgentPage } from './support/agent-server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const count = Math.max(20, Number(process.argv[2]) || 25);
const median = values => {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const ms = value => `${value.toFixed(1)} ms`;

// The chart's Pilot lines of the journal, read as it grows: value -> the time this process first saw it.
class ChartWatch {
    constructor(journal) {
        this.journal = journal;
        this.offset = 0;
        this.seen = new Map();
    }
    poll() {
        if (!existsSync(this.journal)) return;
        const data = readFileSync(this.journal);
        if (data.length <= this.offset) return;
        const now = performance.timeOrigin + performance.now();
        const text = data.subarray(this.offset, data.lastIndexOf(10) + 1).toString('utf8');
        this.offset += Buffer.byteLength(text);
        for (const line of text.split('\n')) {
            if (!line.startsWith('IChartWindow.Pilot\t')) continue;
            const value = line.split('\t').find(f => f.startsWith('value='))?.slice(6).replace(/\r$/, '');
            if (value && !this.seen.has(value)) this.seen.set(value, now);
        }
    }
    async waitFor(value, boundMs = 30000) {
        const end = performance.now() + boundMs;
        while (!this.seen.has(value) && performance.now() < end) {
            this.poll();
            if (!this.seen.has(value)) await new Promise(ok => setTimeout(ok, 1));
        }
        return this.seen.get(value);
    }
}

// The bridge's log lines' times (local time, ms) by request: when it read the request, when the library returned.
function bridgeTimes(log, isinOrSymbol) {
    const stamp = line => {
        const m = line.match(/^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3}) /);
        return m ? new Date(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6], +m[7]).getTime() : null;
    };
    const lines = log.split(/\r?\n/);
    const read = lines.find(l => l.includes(`symbol="${isinOrSymbol}"`) && / -> PilotQuodrixWindows\(/.test(l));
    const number = read?.match(/Request (\d+) from/)?.[1];
    const sent = number && lines.find(l => l.includes(`Request ${number} sent:`));
    return read && sent ? { read: stamp(read), sent: stamp(sent) } : null;
}

const session = new BridgeSession('intent-bench');
let agentServer;
let browser;
try {
    session.registerTerminal(['--group', 'Desk=Vista,Chart']);
    const agentPort = await freePort();
    await session.startBridge({ port: await freePort(), modules: ['Desk=Vista,Chart'],
                                allowedOrigins: [`http://127.0.0.1:${agentPort}`] });
    agentServer = await serveAgentPage(session, here, agentPort, session.origin);
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
                                      args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--disable-popup-blocking'] });
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${agentPort}/`);
    const frameOf = prefix => page.frames().find(f => f.url().startsWith(prefix));
    const adapter = await waitFor('the adapter\'s iframe', () => frameOf(`${session.origin}/`));
    const raiser = await waitFor('the raiser\'s iframe', () => frameOf(`http://127.0.0.1:${agentPort}/raiser`));
    await adapter.waitForSelector('html[data-qxpilot-ready="yes"]', { state: 'attached', timeout: 30000 });
    await raiser.waitForSelector('html[data-ready="yes"]', { state: 'attached', timeout: 30000 });
    const instance = await raiser.evaluate(() => window.qxFindInstance('qxpilot-adapter'));
    const watch = new ChartWatch(session.journal);

    const raise = async symbol => {
        const context = { type: 'fdc3.instrument', id: { ticker: symbol }, market: { MIC: 'XLON' } };
        const { raisedAt, result } = await raiser.evaluate(([c, i]) => window.qxRaiseTimed('ViewChart', c, i), [context, instance]);
        if (result.result !== 'sent') throw new Error(`${symbol}: ${JSON.stringify(result)}`);
        const arrived = await watch.waitFor(`${symbol}.L`);  // desk.dat: London by plain symbol, extension .L
        if (arrived === undefined) throw new Error(`${symbol}.L never reached the chart`);
        return { symbol, raisedAt, arrived };
    };
    // The first raise opens every connection and proxy on the way: not counted.
    await raise('WARMUP');
    const runs = [];
    for (let i = 0; i < count; i++) runs.push(await raise(`P6S${i}`));

    const total = runs.map(r => r.arrived - r.raisedAt);
    const log = session.bridgeLogText();
    const parts = runs.map(r => ({ ...r, ...bridgeTimes(log, r.symbol) })).filter(r => r.read && r.sent);
    const p2 = Number(process.env.QX_P2_MS);
    const p6 = median(total);
    if (Number.isFinite(p2) && p2 > 0) {
        console.log(`ROW\tP6\traiseIntent in Chromium to the chart's value at the terminal, median of ${total.length}\t` +
                    `${ms(p6)}\tP2 1x1 ${ms(p2)}\t${(p6 / p2).toFixed(2)}\t1.2\t${p6 / p2 <= 1.2 ? 'ok' : 'over'}`);
    } else {
        console.log(`ROW\tP6\traiseIntent in Chromium to the chart's value at the terminal, median of ${total.length}\t${ms(p6)}\t-\t-\t1.2 x P2\t-`);
    }
    if (parts.length) {
        console.log(`NOTE\tP6 where the time goes (medians of ${parts.length}, log times to the ms): raise to the bridge's ` +
                    `request line ${ms(median(parts.map(r => r.read - r.raisedAt)))}; the library call ` +
                    `${ms(median(parts.map(r => r.sent - r.read)))}; its return to the value at the terminal ` +
                    `${ms(median(parts.map(r => r.arrived - r.sent)))}`);
    }
    console.log(`NOTE\tP6 range ${ms(Math.min(...total))} to ${ms(Math.max(...total))}`);
} finally {
    await browser?.close();
    await new Promise(ok => (agentServer ? agentServer.close(ok) : ok()));
    const problems = await session.stop();
    if (problems.length) console.error(`clean-up: ${problems.join('; ')}`);
}
