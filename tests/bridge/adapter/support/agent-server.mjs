// The test agent page of the browser tests and the P6 benchmark, served on 127.0.0.1:PORT: the agent (the
// reference DefaultFDC3Server, browser/agent-page.js) with the adapter's app directory record pointing at the
// bridge, and an app that raises intents in it (browser/raiser-app.js). `bundles`: the folder of the bundled
// page scripts' browser/ folder.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export function serveAgentPage(session, bundles, port, bridgeOrigin) {
    const record = JSON.parse(readFileSync(join(session.source, 'bridge', 'adapter', 'qxpilot-adapter.appd.json'), 'utf8'));
    record.details.url = `${bridgeOrigin}/`;
    const origin = `http://127.0.0.1:${port}`;
    const raiser = { appId: 'charts-launcher', title: 'Charts launcher', type: 'web', details: { url: `${origin}/raiser.html` } };
    const config = { directory: [record, raiser], open: [record.appId, raiser.appId], windows: [record.appId] };
    const html = body => `<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>${body}</body></html>`;
    const pages = {
        '/': ['text/html', html(`<script id="agent-config" type="application/json">${JSON.stringify(config).replaceAll('<', '\\u003c')}</script>
<script src="/agent-page.js"></script>`)],
        '/agent-page.js': ['text/javascript', readFileSync(join(bundles, 'browser', 'agent-page.js'))],
        '/raiser.html': ['text/html', html('<script src="/raiser-app.js"></script>')],
        '/raiser-app.js': ['text/javascript', readFileSync(join(bundles, 'browser', 'raiser-app.js'))],
    };
    const server = createServer((req, res) => {
        const page = pages[req.url.split('?')[0]];
        res.writeHead(page ? 200 : 404, { 'Content-Type': page ? page[0] : 'text/plain' });
        res.end(page ? page[1] : 'not found');
    });
    return new Promise((ok, fail) => { server.once('error', fail); server.listen(port, '127.0.0.1', () => ok(server)); });
}
