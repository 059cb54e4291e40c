// The adapter module on its own: a fake desktop agent that records what the adapter asks of it, and post
// functions that answer as the bridge does (or fail as a network does). Run with: node --test adapter.test.mjs
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { startAdapter, forward, RESULT_TYPE } from '../../../bridge/adapter/src/adapter.js';

const INTENTS = ['ViewQuote', 'ViewChart', 'ViewNews', 'ViewInstrument', 'qxpilot.ViewOrderBook',
                 'qxpilot.ViewTimeAndSales'];
const TOTAL = { type: 'fdc3.instrument', id: { ISIN: 'FR0000120271', ticker: 'TTE' }, market: { MIC: 'XPAR' },
                name: 'TotalEnergies' };
const SENT = '{"result":"sent","code":0,"request":"PilotQuodrix(place=25, market=1)"}';

// A desktop agent as far as the adapter uses one. Listener additions resolve at once unless `gate` holds
// them; `refuse` names intents whose addition fails.
function fakeAgent({ channel = null, gate = null, refuse = [] } = {}) {
    const agent = {
        intentHandlers: new Map(),
        contextHandlers: [],
        eventHandlers: [],
        calls: [],
        async addIntentListener(intent, handler) {
            agent.calls.push(`addIntentListener ${intent}`);
            if (gate) await gate;
            if (refuse.includes(intent)) throw new Error(`listener for ${intent} refused`);
            agent.intentHandlers.set(intent, handler);
            return { unsubscribe: async () => {} };
        },
        async addContextListener(type, handler) {
            agent.calls.push(`addContextListener ${type}`);
            agent.contextHandlers.push({ type, handler });
            return { unsubscribe: async () => {} };
        },
        async addEventListener(type, handler) {
            agent.calls.push(`addEventListener ${type}`);
            agent.eventHandlers.push({ type, handler });
            return { unsubscribe: async () => {} };
        },
        async getCurrentChannel() {
            return channel === null ? null : { id: channel, type: 'user' };
        },
    };
    return agent;
}

// A post function answering STATUS with TEXT, recording every body it is given.
function answering(status, text) {
    const bodies = [];
    const post = async body => { bodies.push(body); return new Response(text, { status }); };
    return { post, bodies };
}

describe('forwarding', () => {
    test('every intent of the settings is listened for and forwarded with its name and the context as sent', async () => {
        const agent = fakeAgent();
        const { post, bodies } = answering(200, SENT);
        const report = await startAdapter(agent, { intents: INTENTS, followChannel: false }, post);
        assert.deepEqual(report, { intents: INTENTS, followChannel: false, failures: [] });
        assert.deepEqual([...agent.intentHandlers.keys()], INTENTS);
        for (const intent of INTENTS) {
            const result = await agent.intentHandlers.get(intent)(TOTAL, { source: { appId: 'blotter' } });
            assert.deepEqual(JSON.parse(bodies.at(-1)), { intent, context: TOTAL }, intent);
            assert.deepEqual(result, { type: RESULT_TYPE, result: 'sent', code: 0,
                                       request: 'PilotQuodrix(place=25, market=1)' }, intent);
        }
        assert.equal(bodies.length, INTENTS.length);
        assert.equal(agent.contextHandlers.length, 0, 'no channel listener unless asked');
    });

    test('a context is forwarded whole, whatever its type: the bridge decides what it maps', async () => {
        const agent = fakeAgent();
        const { post, bodies } = answering(422, '{"result":"refused","reason":"not-an-instrument: fdc3.contact"}');
        await startAdapter(agent, { intents: ['ViewChart'] }, post);
        const contact = { type: 'fdc3.contact', id: { email: 'a@example.com' }, name: 'Zoë «Ω» 株' };
        const result = await agent.intentHandlers.get('ViewChart')(contact);
        assert.deepEqual(JSON.parse(bodies[0]), { intent: 'ViewChart', context: contact });
        assert.deepEqual(result, { type: RESULT_TYPE, result: 'refused', status: 422,
                                   reason: 'not-an-instrument: fdc3.contact' });
    });
});

describe('the result returned to the raiser', () => {
    // [what, post function, expected fields of the result, text the reason must hold]
    const never = () => new Promise(() => {});
    const cases = [
        ['sent', answering(200, SENT).post, { result: 'sent', code: 0 }, null],
        ['refused, unmapped', answering(422, '{"result":"refused","reason":"unknown-market: MIC XNYS has no entry"}').post,
         { result: 'refused', status: 422 }, 'unknown-market: MIC XNYS has no entry'],
        ['refused, bad token', answering(403, '{"result":"refused","reason":"wrong token"}').post,
         { result: 'refused', status: 403 }, 'wrong token'],
        ['refused without a reason', answering(503, '{"result":"refused"}').post,
         { result: 'refused', status: 503 }, 'status 503'],
        ['an error status with another JSON object', answering(500, '{}').post,
         { result: 'refused', status: 500 }, 'status 500'],
        ['a reason over several lines is one line', answering(409, '{"result":"refused","reason":"replaced\\nby\\r\\na later pilot"}').post,
         { result: 'refused', status: 409 }, 'replaced by a later pilot'],
        ['an error status is no success, whatever the body says', answering(500, '{"result":"sent","code":0}').post,
         { result: 'refused', status: 500 }, 'status 500'],
        ['a non-JSON answer', answering(502, '<html>Bad Gateway</html>').post,
         { result: 'error', status: 502 }, 'no JSON'],
        ['a non-JSON success', answering(200, 'OK').post, { result: 'error', status: 200 }, 'no JSON'],
        ['a JSON answer that is no object', answering(200, '["sent"]').post, { result: 'error', status: 200 }, 'no JSON object'],
        ['a success that does not say sent', answering(200, '{"result":"maybe"}').post,
         { result: 'error', status: 200 }, '"maybe"'],
        ['the post rejects', async () => { throw new TypeError('fetch failed', { cause: new Error('connect ECONNREFUSED') }); },
         { result: 'error' }, 'could not be reached: fetch failed (connect ECONNREFUSED)'],
        ['the post throws at once', () => { throw new Error('no network'); }, { result: 'error' }, 'no network'],
        ['the post resolves to nothing', async () => undefined, { result: 'error' }, 'no answer'],
        ['the post never answers', never, { result: 'error' }, 'longer than'],
        ['the answer cannot be read', async () => ({ status: 200, text: async () => { throw new Error('stream reset'); } }),
         { result: 'error', status: 200 }, 'stream reset'],
        ['the answer is never read to its end', async () => ({ status: 200, text: never }),
         { result: 'error', status: 200 }, 'longer than'],
    ];
    for (const [what, post, expected, reason] of cases) {
        test(what, async () => {
            const agent = fakeAgent();
            await startAdapter(agent, { intents: ['ViewQuote'] }, post, { timeoutMs: 200 });
            const result = await agent.intentHandlers.get('ViewQuote')(TOTAL);
            assert.equal(result.type, RESULT_TYPE);
            for (const [key, value] of Object.entries(expected)) assert.equal(result[key], value, `${key}: ${JSON.stringify(result)}`);
            if (reason === null) {
                assert.equal(result.reason, undefined);
            } else {
                assert.ok(result.reason.includes(reason), `reason ${JSON.stringify(result.reason)} lacks ${reason}`);
                assert.doesNotMatch(result.reason, /[\r\n]/);
            }
        });
    }

    test('a bridge that is not there: a real connection refused', async () => {
        // A port that was just free: listen, note it, close.
        const server = createServer();
        await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
        const { port } = server.address();
        await new Promise(resolve => server.close(resolve));
        const post = body => fetch(`http://127.0.0.1:${port}/pilot`, { method: 'POST', body });
        const agent = fakeAgent();
        await startAdapter(agent, { intents: ['ViewQuote'] }, post);
        const result = await agent.intentHandlers.get('ViewQuote')(TOTAL);
        assert.equal(result.result, 'error');
        assert.match(result.reason, /could not be reached.*ECONNREFUSED/);
    });

    test('a context JSON cannot carry is answered, not thrown', async () => {
        const agent = fakeAgent();
        const { post, bodies } = answering(200, SENT);
        await startAdapter(agent, { intents: ['ViewQuote'] }, post);
        const result = await agent.intentHandlers.get('ViewQuote')({ type: 'fdc3.instrument', id: { ISIN: 1n } });
        assert.equal(result.result, 'error');
        assert.match(result.reason, /could not be sent/);
        assert.equal(bodies.length, 0);
    });

    test('a caller whose pilot callback throws does not change the result', async () => {
        const agent = fakeAgent();
        await startAdapter(agent, { intents: ['ViewQuote'] }, answering(200, SENT).post,
                           { onPilot: () => { throw new Error('display broken'); } });
        const result = await agent.intentHandlers.get('ViewQuote')(TOTAL);
        assert.equal(result.result, 'sent');
    });

    test('forward on its own: the body goes to post as it is', async () => {
        const { post, bodies } = answering(200, SENT);
        const result = await forward(post, '{"intent":null,"context":{}}');
        assert.equal(result.result, 'sent');
        assert.deepEqual(bodies, ['{"intent":null,"context":{}}']);
    });
});

describe('what the raiser learns of the windows and of a refusal', () => {
    // [what, status, answer, the result's windows, the result's refusal]
    const cases = [
        ['the windows a sent pilot targeted', 200,
         '{"result":"sent","code":0,"windows":["Chart"],"request":"PilotQuodrixWindows(windowKinds=\\"Chart\\", place=25)"}',
         ['Chart'], undefined],
        ['several kinds, in the bridge\'s order', 200, '{"result":"sent","code":0,"windows":["Vista","FullQuote"]}',
         ['Vista', 'FullQuote'], undefined],
        ['every kind', 200, '{"result":"sent","code":0,"windows":["All"]}', ['All'], undefined],
        ['an answer without windows (an older bridge) gives none', 200, SENT, undefined, undefined],
        ['windows that are no kind names are not passed on', 200, '{"result":"sent","code":0,"windows":["Chart","<b>"]}',
         undefined, undefined],
        ['windows that are no list are not passed on', 200, '{"result":"sent","code":0,"windows":"Chart"}', undefined, undefined],
        ['an intent the bridge does not route', 422,
         '{"result":"refused","reason":"intent \\"ViewRisk\\" is not one this bridge handles","refusal":"unknown-intent"}',
         undefined, 'unknown-intent'],
        ['a daemon too old for chosen windows', 503,
         '{"result":"refused","reason":"PilotQuodrixWindows answered 109","refusal":"daemon-too-old"}', undefined, 'daemon-too-old'],
        ['a refusal kind that is not one is dropped', 503, '{"result":"refused","reason":"x","refusal":"Bad Kind\\n"}',
         undefined, undefined],
    ];
    for (const [what, status, text, windows, refusal] of cases) {
        test(what, async () => {
            const agent = fakeAgent();
            await startAdapter(agent, { intents: ['ViewChart'] }, answering(status, text).post);
            const result = await agent.intentHandlers.get('ViewChart')(TOTAL);
            assert.deepEqual(result.windows, windows, JSON.stringify(result));
            assert.equal(result.refusal, refusal, JSON.stringify(result));
            assert.equal(result.result, status === 200 ? 'sent' : 'refused');
        });
    }
});

describe('following the user channel', () => {
    test('on: fdc3.instrument broadcasts go with the id of the channel they came on, and follow its changes', async () => {
        const agent = fakeAgent({ channel: 'fdc3.channel.1' });
        const { post, bodies } = answering(200, SENT);
        const pilots = [];
        const report = await startAdapter(agent, { intents: ['ViewQuote'], followChannel: true }, post,
                                          { onPilot: event => pilots.push(event) });
        assert.equal(report.followChannel, true);
        assert.deepEqual(agent.contextHandlers.map(c => c.type), ['fdc3.instrument']);
        const [{ handler }] = agent.contextHandlers;
        const [changed] = agent.eventHandlers.filter(e => e.type === 'userChannelChanged');
        assert.ok(changed, 'the adapter watches the channel changes');

        // A context handler's return value goes nowhere: what it sent is in the post and the callback.
        const waitPilots = n => new Promise(resolve => {
            const check = () => (pilots.length >= n ? resolve() : setImmediate(check));
            check();
        });
        assert.equal(handler(TOTAL), undefined);
        await waitPilots(1);
        assert.deepEqual(JSON.parse(bodies[0]), { intent: null, channel: 'fdc3.channel.1', context: TOTAL });
        assert.equal(pilots[0].result.result, 'sent');

        // agent-proxy 2.2.0 passes newChannelId; the standard's event names it currentChannelId.
        for (const [details, channel] of [[{ newChannelId: 'fdc3.channel.4' }, 'fdc3.channel.4'],
                                          [{ currentChannelId: 'fdc3.channel.6' }, 'fdc3.channel.6']]) {
            changed.handler({ type: 'userChannelChanged', details });
            handler(TOTAL);
            await waitPilots(bodies.length);
            assert.equal(JSON.parse(bodies.at(-1)).channel, channel);
        }
    });

    test('a failing bridge does not make the channel listener reject', async () => {
        const agent = fakeAgent({ channel: 'fdc3.channel.2' });
        const pilots = [];
        await startAdapter(agent, { intents: [], followChannel: true }, async () => { throw new Error('down'); },
                           { onPilot: event => pilots.push(event) });
        const rejections = [];
        const onRejection = reason => rejections.push(reason);
        process.on('unhandledRejection', onRejection);
        try {
            agent.contextHandlers[0].handler(TOTAL);
            await new Promise(resolve => setTimeout(resolve, 20));
        } finally {
            process.off('unhandledRejection', onRejection);
        }
        assert.equal(pilots.length, 1);
        assert.equal(pilots[0].result.result, 'error');
        assert.deepEqual(rejections, []);
    });

    // Only the boolean true turns it on: the bridge writes a JSON boolean.
    for (const followChannel of [false, undefined, 'yes', 1]) {
        test(`off with followChannel ${JSON.stringify(followChannel)}`, async () => {
            const agent = fakeAgent({ channel: 'fdc3.channel.1' });
            const report = await startAdapter(agent, { intents: ['ViewQuote'], followChannel }, answering(200, SENT).post);
            assert.equal(report.followChannel, false);
            assert.equal(agent.contextHandlers.length, 0);
            assert.ok(!agent.calls.some(c => c.startsWith('addContextListener')));
        });
    }
});

describe('readiness', () => {
    test('startAdapter settles only once every listener is added', async () => {
        let open;
        const gate = new Promise(resolve => { open = resolve; });
        const agent = fakeAgent({ gate, channel: 'fdc3.channel.1' });
        let settled = false;
        const started = startAdapter(agent, { intents: INTENTS, followChannel: true }, answering(200, SENT).post)
            .then(report => { settled = true; return report; });
        await new Promise(resolve => setTimeout(resolve, 20));
        assert.equal(settled, false, 'ready before the listeners were added');
        assert.equal(agent.calls.filter(c => c.startsWith('addIntentListener')).length, INTENTS.length);
        open();
        const report = await started;
        assert.deepEqual(report.intents, INTENTS);
        assert.equal(report.followChannel, true);
    });

    // [settings, intents listened for, failures as "listener: text of the reason"]
    const cases = [
        [{ intents: ['ViewQuote', 'ViewNews'] }, ['ViewQuote'], ['ViewNews: listener for ViewNews refused'], ['ViewNews']],
        [{ intents: ['ViewQuote', 'ViewQuote', 'ViewChart'] }, ['ViewQuote', 'ViewChart'], [], []],
        [{ intents: ['ViewQuote', '', 7, null] }, ['ViewQuote'], ['"": not an intent', '7: not an intent', 'null: not an intent'], []],
        [{}, [], ['intents: the settings name no list'], []],
        [null, [], ['intents: the settings name no list'], []],
        [{ intents: 'ViewQuote' }, [], ['intents: the settings name no list'], []],
    ];
    for (const [settings, intents, failures, refuse] of cases) {
        test(`settings ${JSON.stringify(settings)}`, async () => {
            const agent = fakeAgent({ refuse });
            const report = await startAdapter(agent, settings, answering(200, SENT).post);
            assert.deepEqual(report.intents, intents);
            assert.deepEqual(report.failures.map(f => `${f.listener}: ${f.reason}`).map((f, i) => f.slice(0, failures[i]?.length)),
                             failures);
        });
    }

    test('no agent at all', async () => {
        const report = await startAdapter(undefined, { intents: INTENTS }, answering(200, SENT).post);
        assert.deepEqual(report, { intents: [], followChannel: false, failures: [{ listener: 'agent', reason: 'no FDC3 desktop agent' }] });
    });

    test('a channel listener that cannot be added is a failure, the intents still listen', async () => {
        const agent = fakeAgent();
        agent.addContextListener = async () => { throw new Error('AccessDenied'); };
        const report = await startAdapter(agent, { intents: ['ViewQuote'], followChannel: true }, answering(200, SENT).post);
        assert.deepEqual(report, { intents: ['ViewQuote'], followChannel: false,
                                   failures: [{ listener: 'followChannel', reason: 'AccessDenied' }] });
    });
});
