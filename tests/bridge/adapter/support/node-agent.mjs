// A desktop agent in one Node process: the reference server DefaultFDC3Server of @finos/fdc3-web-impl with an
// app directory and four user channels, and apps connected to it through the agent proxy of
// @finos/fdc3-agent-proxy (the same proxy getAgent() builds in a browser), each message copied as a
// MessagePort would copy it and delivered on a later turn.
import { randomUUID } from 'node:crypto';
import { BasicDirectory, ChannelType, DefaultFDC3Server, State } from '@finos/fdc3-web-impl';
import {
    AbstractMessaging, DefaultAppSupport, DefaultChannelSupport, DefaultHeartbeatSupport, DefaultIntentSupport,
    DesktopAgentProxy,
} from '@finos/fdc3-agent-proxy';
import { LogLevel } from '@finos/fdc3-standard';

export const USER_CHANNELS = ['fdc3.channel.1', 'fdc3.channel.2', 'fdc3.channel.3', 'fdc3.channel.4'];
const EXCHANGE_TIMEOUT_MS = 10000;
const LAUNCH_TIMEOUT_MS = 15000;

// No user interface: the agent decides, as a headless agent with one app per intent does.
class NoResolver {
    async connect() {}
    async disconnect() {}
    async chooseIntent() { return undefined; }
}
class NoSelector {
    async connect() {}
    async disconnect() {}
    updateChannel() {}
    setChannelChangeCallback() {}
}

class InProcessContext {
    constructor() {
        this.apps = new Map();      // instanceId -> {appId, instanceId, state}
        this.deliver = new Map();   // instanceId -> function(message)
        this.server = null;
        this.logLines = [];
    }
    createUUID() { return randomUUID(); }
    async post(message, instanceId) {
        const to = this.deliver.get(instanceId);
        if (to) {
            const copy = structuredClone(message);
            setImmediate(() => to(copy));
        }
    }
    async open(appId) { throw new Error(`this agent opens no app by itself (asked for ${appId})`); }
    setFDC3Server(server) { this.server = server; }
    setInstanceDetails(uuid, details) { this.apps.set(uuid, { ...details }); }
    getInstanceDetails(uuid) { return this.apps.get(uuid); }
    async setAppState(instanceId, state) {
        const app = this.apps.get(instanceId);
        if (app) app.state = state;
    }
    async getConnectedApps() { return [...this.apps.values()].filter(a => a.state === State.Connected); }
    async getAllApps() { return [...this.apps.values()]; }
    async isAppConnected(instanceId) { return this.apps.get(instanceId)?.state === State.Connected; }
    log(message) { this.logLines.push(message); }
    provider() { return 'QXPilot tests'; }
    providerVersion() { return '1.0.0'; }
    fdc3Version() { return '2.2'; }
    async narrowIntents(_raiser, appIntents) { return appIntents; }
}

class InProcessMessaging extends AbstractMessaging {
    constructor(agent, identity) {
        super(identity);
        this.agent = agent;
        this.listeners = new Map();
        agent.sc.deliver.set(identity.instanceId, message => {
            for (const l of [...this.listeners.values()]) if (l.filter(message)) l.action(message);
        });
    }
    createUUID() { return randomUUID(); }
    async post(message) {
        const copy = structuredClone(message);
        setImmediate(() => this.agent.server.receive(copy, this.appIdentifier.instanceId));
    }
    register(l) { this.listeners.set(l.id, l); }
    unregister(id) { this.listeners.delete(id); }
    createMeta() { return { requestUuid: this.createUUID(), timestamp: new Date(), source: this.getAppIdentifier() }; }
    async disconnect() {
        this.agent.sc.deliver.delete(this.appIdentifier.instanceId);
        this.agent.server.cleanup(this.appIdentifier.instanceId);
    }
}

export class NodeDesktopAgent {
    constructor(directoryApps) {
        this.sc = new InProcessContext();
        const channels = USER_CHANNELS.map((id, i) => ({
            id, type: ChannelType.user, context: [],
            displayMetadata: { name: `Channel ${i + 1}`, color: ['red', 'orange', 'yellow', 'green'][i] },
        }));
        this.server = new DefaultFDC3Server(this.sc, new BasicDirectory(directoryApps), channels, false, 20000, 10000);
        this.sc.setFDC3Server(this.server);
        this.connected = [];
    }

    // Connects an instance of APPID (from the directory) and returns its DesktopAgent.
    async connect(appId) {
        const instanceId = randomUUID();
        this.sc.setInstanceDetails(instanceId, { appId, instanceId, state: State.Connected });
        const messaging = new InProcessMessaging(this, { appId, instanceId });
        const resolver = new NoResolver();
        const selector = new NoSelector();
        const heartbeat = new DefaultHeartbeatSupport(messaging);
        const channels = new DefaultChannelSupport(messaging, selector, EXCHANGE_TIMEOUT_MS);
        const intents = new DefaultIntentSupport(messaging, resolver, EXCHANGE_TIMEOUT_MS, LAUNCH_TIMEOUT_MS);
        const apps = new DefaultAppSupport(messaging, EXCHANGE_TIMEOUT_MS, LAUNCH_TIMEOUT_MS);
        const agent = new DesktopAgentProxy(heartbeat, channels, intents, apps, [heartbeat, resolver, selector], LogLevel.WARN);
        await agent.connect();
        this.connected.push({ agent, messaging });
        return { agent, appId, instanceId };
    }

    async shutdown() {
        for (const { agent, messaging } of this.connected) {
            await agent.disconnect().catch(() => {});
            await messaging.disconnect().catch(() => {});
        }
        this.connected = [];
        this.server.shutdown();
    }
}
