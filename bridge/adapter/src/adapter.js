// The QXPilot FDC3 adapter: listens for the intents that QXBridge names (and, when asked, follows the
// fdc3.instrument broadcasts of the user channel it is joined to) and forwards each context to the bridge as one
// pilot request. The page (main.js) and the tests run this same module with their own agent and post function.
//
// Every handler answers and none throws or rejects: in agent-proxy 2.2.0 an intent handler that throws never
// answers the raiser, whose getResult() then waits forever, and a context handler's rejection is nobody's.

export const RESULT_TYPE = 'qxpilot.pilotResult';
export const INSTRUMENT_TYPE = 'fdc3.instrument';
// What a pilot may take before the raiser is told the bridge did not answer: the bridge answers once the
// daemon has the request, in well under a second; a hung bridge must not hold the raiser for ever.
export const DEFAULT_TIMEOUT_MS = 15000;
// Reasons shown to a raiser stay one short line, whatever the bridge or an exception said.
const REASON_LIMIT = 300;

function oneLine(value) {
    const text = String(value ?? '').replace(/[\u0000-\u001f\u007f]+/g, ' ').trim();
    return text.length > REASON_LIMIT ? `${text.slice(0, REASON_LIMIT)}...` : text;
}

function describe(error) {
    if (error && typeof error === 'object') {
        const cause = error.cause && error.cause.message ? ` (${error.cause.message})` : '';
        return oneLine(`${error.message || error.name || error}${cause}`);
    }
    return oneLine(error);
}

// Settles with the promise's outcome, or rejects once `ms` have passed; the timer never outlives the race.
function within(promise, ms, what) {
    let timer;
    const expiry = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
    });
    return Promise.race([promise, expiry]).finally(() => clearTimeout(timer));
}

function errorResult(reason, extra = {}) {
    return { type: RESULT_TYPE, result: 'error', reason: oneLine(reason), ...extra };
}

// The body of a pilot request: the context as received, with the intent or the channel it came from.
export function pilotBody(context, { intent = null, channel = null } = {}) {
    const body = { intent, context };
    if (channel !== null) body.channel = channel;
    return JSON.stringify(body);
}

// The window kinds a "sent" answer names (["Chart"], ["Vista", "FullQuote"], ["All"]): kept only when they are
// what the bridge writes, a short list of kind names.
const WINDOW_KINDS = ['Vista', 'FullQuote', 'OrderBook', 'TimeSales', 'News', 'Chart', 'All'];
function windowsOf(value) {
    return Array.isArray(value) && value.length > 0 && value.length <= WINDOW_KINDS.length &&
        value.every(kind => WINDOW_KINDS.includes(kind)) ? [...value] : undefined;
}

// The bridge's answer as the context returned to the raiser: result "sent" (with the request the bridge made
// and the window kinds it targeted), "refused" (with the bridge's reason and status, and the kind of refusal
// when the bridge names one: "unknown-intent", "daemon-too-old", ...), or "error" when there is no usable answer.
export function resultFromAnswer(status, text) {
    let answer;
    try {
        answer = JSON.parse(text);
    } catch {
        return errorResult(`the bridge answered with status ${status} and no JSON: ${oneLine(String(text).slice(0, 80))}`,
                           { status });
    }
    if (answer === null || typeof answer !== 'object' || Array.isArray(answer)) {
        return errorResult(`the bridge answered with status ${status} and no JSON object`, { status });
    }
    if (answer.result === 'sent' && status >= 200 && status < 300) {
        const out = { type: RESULT_TYPE, result: 'sent' };
        if (typeof answer.request === 'string') out.request = answer.request;
        if (typeof answer.code === 'number') out.code = answer.code;
        const windows = windowsOf(answer.windows);
        if (windows) out.windows = windows;
        return out;
    }
    if (answer.result === 'refused' || status >= 400) {
        const reason = typeof answer.reason === 'string' && answer.reason.trim() !== ''
            ? oneLine(answer.reason) : `the bridge refused the request with status ${status}`;
        const out = { type: RESULT_TYPE, result: 'refused', reason, status };
        if (typeof answer.refusal === 'string' && /^[a-z][a-z-]{0,40}$/.test(answer.refusal)) out.refusal = answer.refusal;
        return out;
    }
    return errorResult(`the bridge answered with status ${status} and result ${oneLine(JSON.stringify(answer.result))}`,
                       { status });
}

// Sends one pilot request through `post(bodyText)`, which resolves to a fetch Response (or anything with a
// `status` and a `text()`), and returns the result context. Never rejects.
export async function forward(post, body, timeoutMs = DEFAULT_TIMEOUT_MS) {
    let response;
    try {
        response = await within(Promise.resolve().then(() => post(body)), timeoutMs, 'the pilot request');
    } catch (error) {
        return errorResult(`the bridge could not be reached: ${describe(error)}`);
    }
    if (!response || typeof response.status !== 'number' || typeof response.text !== 'function') {
        return errorResult('the bridge could not be reached: no answer');
    }
    let text;
    try {
        text = await within(Promise.resolve().then(() => response.text()), timeoutMs, 'reading the answer');
    } catch (error) {
        return errorResult(`the bridge's answer could not be read: ${describe(error)}`, { status: response.status });
    }
    return resultFromAnswer(response.status, text);
}

function channelIdOf(event) {
    const details = (event && event.details) || {};
    // FDC3 2.2 names it currentChannelId; agent-proxy 2.2.0 passes the wire message's newChannelId.
    const id = details.currentChannelId !== undefined ? details.currentChannelId : details.newChannelId;
    return typeof id === 'string' ? id : null;
}

// Adds a listener for every intent of settings.intents and, with settings.followChannel, a context listener
// for fdc3.instrument on the current user channel. Resolves once every listener is added or has failed (the
// adapter is ready: an intent delivered before its listener is added is lost), with what was added and what
// failed; never rejects.
//   options.timeoutMs: bound of one pilot request (DEFAULT_TIMEOUT_MS)
//   options.onPilot({intent, channel, context, result}): told of every forwarded context and its outcome
export async function startAdapter(agent, settings, post, options = {}) {
    const timeoutMs = Number.isFinite(options.timeoutMs) && options.timeoutMs > 0 ? options.timeoutMs : DEFAULT_TIMEOUT_MS;
    const onPilot = typeof options.onPilot === 'function' ? options.onPilot : () => {};
    const report = { intents: [], followChannel: false, failures: [] };

    const pilot = async (context, origin) => {
        let result;
        try {
            result = await forward(post, pilotBody(context, origin), timeoutMs);
        } catch (error) {  // pilotBody: a context that JSON cannot carry
            result = errorResult(`the context could not be sent: ${describe(error)}`);
        }
        try {
            onPilot({ ...origin, context, result });
        } catch {
            // the caller's display is not the raiser's business
        }
        return result;
    };

    if (!agent || typeof agent.addIntentListener !== 'function') {
        report.failures.push({ listener: 'agent', reason: 'no FDC3 desktop agent' });
        return report;
    }
    const intents = settings && Array.isArray(settings.intents) ? settings.intents : null;
    if (intents === null) report.failures.push({ listener: 'intents', reason: 'the settings name no list of intents' });

    const additions = [];
    for (const intent of intents || []) {
        if (typeof intent !== 'string' || intent.trim() === '') {
            report.failures.push({ listener: oneLine(JSON.stringify(intent)), reason: 'not an intent name' });
            continue;
        }
        if (report.intents.includes(intent) || additions.some(a => a.name === intent)) continue;
        const handler = context => pilot(context, { intent, channel: null });
        additions.push({ name: intent, added: Promise.resolve().then(() => agent.addIntentListener(intent, handler)) });
    }

    if (settings && settings.followChannel === true) {
        let channel = null;
        const follow = (async () => {
            // The channel's id goes with each broadcast it carried: kept from the agent's channel-changed
            // events, which arrive before the listener is handed the channel's current context.
            if (typeof agent.addEventListener === 'function') {
                try {
                    await agent.addEventListener('userChannelChanged', event => { channel = channelIdOf(event); });
                } catch {
                    // an agent without the event: broadcasts go without their channel's id
                }
            }
            try {
                const current = await agent.getCurrentChannel();
                if (current && typeof current.id === 'string') channel = current.id;
            } catch {
                // not joined, or not known: the same
            }
            await agent.addContextListener(INSTRUMENT_TYPE, context => {
                pilot(context, { intent: null, channel });
            });
        })();
        additions.push({ name: 'followChannel', added: follow });
    }

    const settled = await Promise.allSettled(additions.map(a => a.added));
    settled.forEach((outcome, i) => {
        const { name } = additions[i];
        if (outcome.status === 'rejected') {
            report.failures.push({ listener: name, reason: describe(outcome.reason) });
        } else if (name === 'followChannel') {
            report.followChannel = true;
        } else {
            report.intents.push(name);
        }
    });
    return report;
}
