// In a real browser: headless Chromium (Debian's /usr/bin/chromium, driven by playwright-core) loads a test
// agent page holding the reference server DefaultFDC3Server. The page opens the adapter from QXBridge.exe
// (http://127.0.0.1:BRIDGE_PORT/, the page the bridge serves with its settings) and a raiser app in iframes and
// speaks the Web Connection Protocol with both. The raiser raises ViewChart to the adapter; the adapter posts to
// the bridge that served it (same origin), and the value must reach the simulator's chart, and only the chart:
// the simulator holds one group with a Vista and a Chart window, and the bridge registers both kinds for it.
//
// The agent page is served by a tiny server of this test on 127.0.0.1 at another port: the same site as the
// bridge (a site ignores the port), so the adapter's getAgent() may use sessionStorage in its iframe although
// Chromium blocks third-party storage. Its origin is in the bridge's AllowedOrigins: only the bridge's own and
// the listed origins may frame the adapter or keep hold of the window they open it in. A second server, whose
// origin is not listed, serves the same agent page as a stranger would: it can neither frame the adapter nor
// drive it from the window it opened.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { BridgeSession, freePort, journalPilots, waitFor } from './support/session.mjs';
import { serveAgentPage } from './support/agent-server.mjs';

const here = dirname(fileURLToPath(import.meta.url));  // the bundles' folder: browser/ holds the page scripts
const VOD = { type: 'fdc3.instrument', name: 'Vodafone Group', id: { ticker: 'VOD' }, market: { MIC: 'XLON' } };
const VOD_VALUE = 'VOD.L';  // desk.dat: London by plain symbol, extension .L
// Broadcast after the intent: once its value has reached both windows, nothing of the intent can still come.
const BARC = { type: 'fdc3.instrument', id: { ticker: 'BARC' }, market: { MIC: 'XLON' } };
const BARC_VALUE = 'BARC.L';

const session = new BridgeSession('browser-e2e');
let agentServer;
let strangerServer;
let browser;
const consoleLines = [];

before(async () => {
    session.registerTerminal(['--group', 'Desk=Vista,Chart']);
    const agentPort = await freePort();
    await session.startBridge({ port: await freePort(), modules: ['Desk=Vista,Chart'],
                                allowedOrigins: [`http://127.0.0.1:${agentPort}`, `http://localhost:${agentPort}`] });
    agentServer = await serveAgentPage(session, here, agentPort, session.origin);
    strangerServer = await serveAgentPage(session, here, await freePort(), session.origin);
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
                                      args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
                                             // the agent page opens an app window with no click to allow it
                                             '--disable-popup-blocking'] });
});

after(async () => {
    await browser?.close();
    await new Promise(ok => (agentServer ? agentServer.close(ok) : ok()));
    await new Promise(ok => (strangerServer ? strangerServer.close(ok) : ok()));
    const problems = await session.stop();
    assert.deepEqual(problems, [], 'clean-up');
});

test('ViewChart raised in a browser agent moves the terminal\'s chart, and only it, through the adapter page the bridge serves', { timeout: 90000 }, async () => {
    const page = await browser.newPage();
    page.on('console', m => consoleLines.push(`${m.type()}: ${m.text()}`));
    page.on('pageerror', e => consoleLines.push(`pageerror: ${e.message}`));
    const detail = async () => `agent log: ${JSON.stringify(await page.evaluate(() => window.qxAgentLog).catch(() => null))}; console: ${consoleLines.slice(-10).join(' | ')}`;
    await page.goto(`http://127.0.0.1:${agentServer.address().port}/`);

    const frameOf = prefix => page.frames().find(f => f.url().startsWith(prefix));
    const adapterFrame = await waitFor('the adapter\'s iframe', () => frameOf(`${session.origin}/`), { detail: () => consoleLines.join(' | ') });
    const raiserFrame = await waitFor('the raiser\'s iframe', () => frameOf(`http://127.0.0.1:${agentServer.address().port}/raiser`));

    // Ready: the adapter has added its listeners (an intent delivered before that would be lost).
    let adapterState;
    try {
        await adapterFrame.waitForSelector('html[data-qxpilot-ready]', { state: 'attached', timeout: 30000 });
    } finally {
        adapterState = await adapterFrame.evaluate(() => [document.documentElement.dataset.qxpilotReady,
                                                          document.getElementById('status')?.textContent]).catch(e => [null, String(e)]);
    }
    assert.deepEqual(adapterState, ['yes', 'Ready: 6 intents'], await detail());
    await raiserFrame.waitForSelector('html[data-ready]', { state: 'attached', timeout: 30000 });
    assert.equal(await raiserFrame.evaluate(() => document.documentElement.dataset.ready), 'yes', await detail());

    const { source, result } = await raiserFrame.evaluate(([context]) => window.qxRaise('ViewChart', context, 'qxpilot-adapter'), [VOD]);
    assert.equal(source.appId, 'qxpilot-adapter');
    assert.equal(result.type, 'qxpilot.pilotResult');
    assert.equal(result.result, 'sent', `${JSON.stringify(result)}; ${await detail()}`);
    assert.match(result.request, /^PilotQuodrixWindows\(windowKinds="Chart", place=50\b.*market=1\b.*symbol="VOD"/);
    assert.deepEqual(result.windows, ['Chart']);
    // The simulator made the group itself (no IGroups.Add line names it): the windows are told by their kind.
    await waitFor(`${VOD_VALUE} in the chart`, () => journalPilots(session.journal).find(p => p.value === VOD_VALUE && p.kind === 'IChartWindow'),
                  { detail: () => JSON.stringify(journalPilots(session.journal)) });
    assert.match(session.bridgeLogText(), /: ViewChart -> PilotQuodrixWindows\(windowKinds="Chart", place=50, /);
    // A broadcast on a channel moves every window: once it has reached the Vista and the chart, the intent's
    // value has gone wherever it was going.
    const fence = await session.post(JSON.stringify({ intent: null, channel: 'fdc3.channel.1', context: BARC }));
    assert.equal(fence.status, 200, await fence.text());
    await waitFor('the broadcast in both windows', () => {
        const kinds = new Set(journalPilots(session.journal).filter(p => p.value === BARC_VALUE).map(p => p.kind));
        return kinds.has('IVistaWindow') && kinds.has('IChartWindow');
    }, { detail: () => JSON.stringify(journalPilots(session.journal)) });
    assert.deepEqual(journalPilots(session.journal).filter(p => p.value === VOD_VALUE).map(p => p.kind),
                     ['IChartWindow'], 'ViewChart moved the chart only');

    // The page says what it did.
    const last = await adapterFrame.evaluate(() => document.getElementById('last').textContent);
    assert.match(last, /^intent ViewChart ticker=VOD -> sent to Chart: PilotQuodrixWindows\(/);
    await page.close();
});

const readyState = async frame => {
    await frame.waitForSelector('html[data-qxpilot-ready]', { state: 'attached', timeout: 30000 });
    return frame.evaluate(() => [document.documentElement.dataset.qxpilotReady, document.getElementById('status').textContent]);
};

test('without an agent it could reach, the page says so and stops: alone, and in an agent page of another site', { timeout: 90000 }, async () => {
    // Opened by itself in a browser: no agent answers getAgent().
    const alone = await browser.newPage();
    await alone.goto(`${session.origin}/`);
    const [state, status] = await readyState(alone.mainFrame());
    assert.equal(state, 'no');
    assert.match(status, /^Not connected to a desktop agent: /);
    await alone.close();

    // The agent page from http://localhost: another site than the bridge's http://127.0.0.1, so the adapter's
    // iframe is a third party, whose storage Chromium blocks by default.
    const page = await browser.newPage();
    await page.goto(`http://localhost:${agentServer.address().port}/`);
    const adapterFrame = await waitFor('the adapter\'s iframe', () => page.frames().find(f => f.url().startsWith(`${session.origin}/`)));
    const [thirdState, thirdStatus] = await readyState(adapterFrame);
    assert.equal(thirdState, 'no');
    assert.match(thirdStatus, /^Not connected to a desktop agent: .*sessionStorage/);
    await page.close();
});

test('only a listed agent may hold the adapter: a stranger can neither frame it nor drive the window it opened', { timeout: 90000 }, async () => {
    const stranger = `http://127.0.0.1:${strangerServer.address().port}`;
    const pilotsBefore = (session.bridgeLogText().match(/ -> PilotQuodrix(Windows)?\(/g) || []).length;

    // Framed by a stranger: the browser refuses to show the bridge's page in the frame (frame-ancestors).
    const framed = await browser.newPage();
    const framedConsole = [];
    framed.on('console', m => framedConsole.push(m.text()));
    await framed.goto(`${stranger}/`);
    await waitFor('the browser refusing to frame the adapter', () =>
        framedConsole.find(line => line.includes(`'${session.origin}/'`) && line.includes('frame-ancestors') &&
                                   line.includes('blocked')),
        { detail: () => framedConsole.join(' | ') });
    await framed.close();

    // Opened as a window by a stranger: the page is cut off from its opener, so no agent answers it.
    const opener = await browser.newPage();
    // A page cut off from its opener is no popup of it any more: wait for it as a new page of the context.
    const strangerPopup = opener.context().waitForEvent('page');
    await opener.goto(`${stranger}/?open=window`);
    const [state, status] = await readyState((await strangerPopup).mainFrame());
    assert.equal(state, 'no');
    assert.match(status, /^Not connected to a desktop agent: /);
    assert.match(session.bridgeLogText(), new RegExp(`cut off from its opener \\("${stranger}"\\)`));
    await opener.close();

    // Opened as a window by the listed agent: it keeps its opener and connects.
    const listed = await browser.newPage();
    const listedPopup = listed.context().waitForEvent('page');
    await listed.goto(`http://127.0.0.1:${agentServer.address().port}/?open=window`);
    assert.deepEqual(await readyState((await listedPopup).mainFrame()), ['yes', 'Ready: 6 intents']);
    await listed.close();

    assert.equal((session.bridgeLogText().match(/ -> PilotQuodrix(Windows)?\(/g) || []).length, pilotsBefore, 'nothing was piloted');
});
