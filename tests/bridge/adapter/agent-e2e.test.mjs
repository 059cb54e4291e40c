// End to end in Node: the reference desktop agent of @finos/fdc3-web-impl, a "blotter" app and the adapter
// module (the one the page bundles) as apps of it, the adapter posting to the real QXBridge.exe under Wine,
// which pilots the daemon it started and the simulator. What the blotter raises and broadcasts must reach the
// simulator's journal, and the blotter's getResult() must hold the adapter's answer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startAdapter } from '../../../bridge/adapter/src/adapter.js';
import { NodeDesktopAgent } from './support/node-agent.mjs';
import { BridgeSession, freePort, journalPilots, waitFor } from './support/session.mjs';

const TOTAL = { type: 'fdc3.instrument', name: 'TotalEnergies', id: { ISIN: 'FR0000120271', ticker: 'TTE' }, market: { MIC: 'XPAR' } };
const SAP = { type: 'fdc3.instrument', name: 'SAP', id: { ISIN: 'DE0007164600' }, market: { MIC: 'XETR' } };
// No entry for the New York Stock Exchange in examples/bridge.ini: refused, never piloted.
const IBM = { type: 'fdc3.instrument', name: 'IBM', id: { ticker: 'IBM', ISIN: 'US4592001014' }, market: { MIC: 'XNYS' } };
// What desk.dat makes of them (qxpilot bridge-dry-run, then qxpilot resolve).
const TOTAL_VALUE = 'ISIN=FR0000120271.PA';
const SAP_VALUE = 'ISINC=DE0007164600EUR.DE';

const session = new BridgeSession('agent-e2e');
let desktop;

before(async () => {
    session.registerTerminal();
    await session.startBridge({ port: await freePort(), followChannel: true });
});

after(async () => {
    if (desktop) await desktop.shutdown();
    const problems = await session.stop();
    assert.deepEqual(problems, [], 'clean-up');
});

test('a raised intent and a channel broadcast reach the terminal through the adapter and QXBridge.exe', { timeout: 90000 }, async () => {
    const record = JSON.parse(readFileSync(join(session.source, 'bridge', 'adapter', 'qxpilot-adapter.appd.json'), 'utf8'));
    record.details.url = `${session.origin}/`;
    const blotterRecord = { appId: 'blotter', title: 'Blotter', type: 'web', details: { url: 'http://127.0.0.1:1/blotter' } };
    desktop = new NodeDesktopAgent([record, blotterRecord]);

    // The adapter as its page runs it, with the settings the bridge serves in its page.
    const { settings } = await session.pageSettings();
    assert.equal(settings.token, session.token);
    assert.equal(settings.followChannel, true, '[Adapter] FollowChannel=yes reaches the page');
    const adapter = await desktop.connect(record.appId);
    const pilots = [];
    const report = await startAdapter(adapter.agent, settings, session.post, { onPilot: p => pilots.push(p) });
    assert.deepEqual(report.failures, []);
    assert.deepEqual(report.intents, Object.keys(record.interop.intents.listensFor), 'the page listens for what the appD record declares');
    assert.equal(report.followChannel, true);
    // The user puts the adapter on the red channel (a desk's agent does it with its channel selector).
    await adapter.agent.joinUserChannel('fdc3.channel.1');

    const blotter = await desktop.connect('blotter');
    await blotter.agent.joinUserChannel('fdc3.channel.1');
    // The running adapter, by its full identifier: an appId alone would make the agent open a new instance.
    const instances = await blotter.agent.findInstances({ appId: record.appId });
    assert.deepEqual(instances, [{ appId: record.appId, instanceId: adapter.instanceId }]);

    const resolution = await blotter.agent.raiseIntent('ViewQuote', TOTAL, instances[0]);
    assert.deepEqual(resolution.source, instances[0]);
    const result = await resolution.getResult();
    assert.equal(result.type, 'qxpilot.pilotResult');
    assert.equal(result.result, 'sent', JSON.stringify(result));
    assert.match(result.request, /place=25\b.*market=1\b.*isin="FR0000120271"/);
    assert.deepEqual(result.windows, ['Vista', 'FullQuote'], JSON.stringify(result));
    await session.piloted(TOTAL_VALUE);

    // Refused by the bridge's mapping: the raiser hears why, and nothing moves.
    const refused = await (await blotter.agent.raiseIntent('ViewQuote', IBM, instances[0])).getResult();
    assert.equal(refused.result, 'refused', JSON.stringify(refused));
    assert.equal(refused.status, 422);
    assert.match(refused.reason, /unknown-market|XNYS/);

    // A broadcast on the channel the adapter follows.
    await blotter.agent.broadcast(SAP);
    await session.piloted(SAP_VALUE);
    const fromChannel = await waitFor('the adapter\'s report of the broadcast', () => pilots.find(p => p.intent === null));
    assert.equal(fromChannel.channel, 'fdc3.channel.1');
    assert.deepEqual(fromChannel.context, SAP);
    assert.equal(fromChannel.result.result, 'sent');
    assert.deepEqual(fromChannel.result.windows, ['All']);

    // Every pilot the journal shows is one the blotter asked for: the refused one never reached a window.
    const values = journalPilots(session.journal).map(p => p.value);
    assert.ok(values.every(v => v === TOTAL_VALUE || v === SAP_VALUE), `journal values: ${values}`);
    assert.deepEqual(pilots.map(p => [p.intent, p.result.result]), [['ViewQuote', 'sent'], ['ViewQuote', 'refused'], [null, 'sent']]);
    // The bridge's log names where each request came from: the intent, or the channel of a broadcast.
    const log = session.bridgeLogText();
    assert.match(log, /: ViewQuote -> PilotQuodrixWindows\(windowKinds="Vista,FullQuote", place=25, /);
    assert.match(log, /: broadcast on "fdc3\.channel\.1" -> PilotQuodrix\(place=30, /);
});
