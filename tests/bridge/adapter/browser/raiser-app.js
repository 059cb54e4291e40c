// An app of the test agent page that raises intents: connects with getAgent() like any FDC3 web app, then
// offers window.qxRaise(intent, context, appId) to the test: raised to the running instance of appId, it
// resolves to that instance's result.
import { getAgent } from '@finos/fdc3';

window.qxRaise = async (intent, context, appId) => {
    const fdc3 = await window.qxAgent;
    const instances = await fdc3.findInstances({ appId });
    if (instances.length !== 1) throw new Error(`${instances.length} instances of ${appId} run`);
    const resolution = await fdc3.raiseIntent(intent, context, instances[0]);
    return { source: resolution.source, result: await resolution.getResult() };
};
// For the P6 benchmark: raises to a known instance and resolves, once the result is in, to the time the raise
// began (performance.timeOrigin + performance.now(): milliseconds since the epoch, as Node's own) with it.
window.qxRaiseTimed = async (intent, context, instance) => {
    const fdc3 = await window.qxAgent;
    const raisedAt = performance.timeOrigin + performance.now();
    const resolution = await fdc3.raiseIntent(intent, context, instance);
    return { raisedAt, result: await resolution.getResult() };
};
window.qxFindInstance = async appId => (await (await window.qxAgent).findInstances({ appId }))[0];
window.qxAgent = getAgent({ timeoutMs: 5000 });
window.qxAgent.then(() => { document.documentElement.dataset.ready = 'yes'; },
                    error => { document.documentElement.dataset.ready = `failed: ${error.message || error}`; });
