// The adapter page that QXBridge serves: reads the settings the bridge wrote into the page, connects to the
// desktop agent that opened it, and forwards contexts to the bridge that served it (same origin: no CORS).
import { getAgent } from '@finos/fdc3';
import { DEFAULT_TIMEOUT_MS, startAdapter } from './adapter.js';

const status = document.getElementById('status');
const last = document.getElementById('last');
const show = (element, text) => { if (element) element.textContent = text; };
// For whoever watches the page (a test, a desk's support): "yes", "partial" or "no" once it has started.
const setReady = state => { document.documentElement.dataset.qxpilotReady = state; };

function readSettings() {
    const element = document.getElementById('qxpilot-settings');
    if (!element) throw new Error('the page holds no settings');
    return JSON.parse(element.textContent);
}

async function post(body, token) {
    return fetch('/pilot', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-QXPilot-Token': token },
        body,
        credentials: 'same-origin',
        cache: 'no-store',
        // A request the adapter has given up on must not keep holding one of the browser's few connections.
        signal: AbortSignal.timeout(DEFAULT_TIMEOUT_MS),
    });
}

function describePilot({ intent, channel, context, result }) {
    const from = intent ? `intent ${intent}` : `channel ${channel ?? '(unknown)'}`;
    const id = context && context.id ? Object.entries(context.id).map(([k, v]) => `${k}=${v}`).join(' ') : '';
    const windows = result.windows ? ` to ${result.windows.join(',')}` : '';
    const outcome = result.result === 'sent' ? `sent${windows}: ${result.request ?? ''}` : `${result.result}: ${result.reason}`;
    return `${from} ${id} -> ${outcome}`;
}

async function main() {
    let settings;
    try {
        settings = readSettings();
    } catch (error) {
        show(status, `Not started: the bridge's settings could not be read (${error.message})`);
        setReady('no');
        return;
    }
    show(status, 'Connecting to the desktop agent...');
    let agent;
    try {
        // getAgent gives up after 1 s by default: a desk's agent may take longer to answer an iframe's hello.
        agent = await getAgent({ timeoutMs: 5000 });
    } catch (error) {
        show(status, `Not connected to a desktop agent: ${error.message || error}`);
        setReady('no');
        return;
    }
    const report = await startAdapter(agent, settings, body => post(body, settings.token), {
        onPilot: event => show(last, describePilot(event)),
    });
    const following = report.followChannel ? '; following the user channel' : '';
    const failed = report.failures.length
        ? `; not listening: ${report.failures.map(f => `${f.listener} (${f.reason})`).join(', ')}` : '';
    show(status, `Ready: ${report.intents.length} intents${following}${failed}`);
    setReady(report.failures.length ? 'partial' : 'yes');
}

main();
