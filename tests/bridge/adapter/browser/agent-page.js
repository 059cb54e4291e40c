// A test desktop agent page: the reference server DefaultFDC3Server of @finos/fdc3-web-impl with an app
// directory, each app opened in an iframe, and the Web Connection Protocol's first step done here (the server
// package leaves it to the agent): an iframe's WCP1Hello, matched to its iframe by event.source, is answered
// with WCP3Handshake and a MessagePort; what arrives on the port goes to server.receive(message, instanceId),
// and what the server posts to that instance goes back on it.
import { BasicDirectory, ChannelType, DefaultFDC3Server, State } from '@finos/fdc3-web-impl';

const config = JSON.parse(document.getElementById('agent-config').textContent);
// ?open=window: the apps of config.windows are opened as windows of their own (window.open), not iframes.
const asWindows = new URLSearchParams(location.search).get('open') === 'window';
const windows = new Map();  // instanceId -> the window opened for it
const apps = new Map();   // instanceId -> {appId, instanceId, state}
const ports = new Map();  // instanceId -> MessagePort
const log = [];
window.qxAgentLog = log;

const context = {
    createUUID: () => crypto.randomUUID(),
    async post(message, instanceId) { ports.get(instanceId)?.postMessage(message); },
    async open(appId) { return openApp(appId); },
    setFDC3Server() {},
    setInstanceDetails(uuid, details) { apps.set(uuid, { ...details }); },
    getInstanceDetails: uuid => apps.get(uuid),
    async setAppState(instanceId, state) { const a = apps.get(instanceId); if (a) a.state = state; },
    async getConnectedApps() { return [...apps.values()].filter(a => a.state === State.Connected); },
    async getAllApps() { return [...apps.values()]; },
    async isAppConnected(instanceId) { return apps.get(instanceId)?.state === State.Connected; },
    log: message => log.push(String(message)),
    provider: () => 'QXPilot test agent page',
    providerVersion: () => '1.0.0',
    fdc3Version: () => '2.2',
    async narrowIntents(_raiser, appIntents) { return appIntents; },
};
const channels = ['fdc3.channel.1', 'fdc3.channel.2'].map((id, i) => ({
    id, type: ChannelType.user, context: [], displayMetadata: { name: `Channel ${i + 1}`, color: ['red', 'green'][i] },
}));
const server = new DefaultFDC3Server(context, new BasicDirectory(config.directory), channels, false, 20000, 10000);
context.setFDC3Server(server);

function openApp(appId) {
    const record = config.directory.find(a => a.appId === appId);
    if (!record) throw new Error(`no app ${appId} in the directory`);
    const instanceId = crypto.randomUUID();
    context.setInstanceDetails(instanceId, { appId, instanceId, state: State.Pending });
    if (asWindows && config.windows?.includes(appId)) {
        windows.set(instanceId, window.open(record.details.url, `app-${instanceId}`));
        log.push(`opened ${appId} as ${instanceId} in a window`);
        return instanceId;
    }
    const frame = document.createElement('iframe');
    frame.dataset.instanceId = instanceId;
    frame.dataset.appId = appId;
    frame.src = record.details.url;
    document.body.appendChild(frame);
    log.push(`opened ${appId} as ${instanceId}`);
    return instanceId;
}

window.addEventListener('message', event => {
    const message = event.data;
    if (!message || message.type !== 'WCP1Hello') return;
    const frame = [...document.querySelectorAll('iframe')].find(f => f.contentWindow === event.source);
    const opened = [...windows.entries()].find(([, w]) => w === event.source);
    if (!frame && !opened) { log.push('WCP1Hello from no iframe or window of ours'); return; }
    const instanceId = frame ? frame.dataset.instanceId : opened[0];
    const appId = frame ? frame.dataset.appId : apps.get(instanceId)?.appId;
    const channel = new MessageChannel();
    channel.port2.onmessage = e => server.receive(e.data, instanceId);
    ports.set(instanceId, channel.port2);
    event.source.postMessage({
        type: 'WCP3Handshake',
        meta: { connectionAttemptUuid: message.meta.connectionAttemptUuid, timestamp: new Date() },
        payload: { fdc3Version: '2.2', intentResolverUrl: false, channelSelectorUrl: false },
    }, '*', [channel.port1]);
    log.push(`handshake with ${appId} (${event.origin})`);
});

for (const appId of config.open) openApp(appId);
