// The app directory record shipped for the adapter (bridge/adapter/qxpilot-adapter.appd.json), checked against
// the FDC3 App Directory v2 Application as the FINOS packages define it (no JSON schema of it ships in them:
// the required fields and the known ones are read from @finos/fdc3-web-impl's generated directory types), and
// used as the reference agent's directory uses it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { BasicDirectory } from '@finos/fdc3-web-impl';

const source = process.env.QX_SOURCE_DIR;
const jsDir = process.env.QX_JS_DIR;
const record = JSON.parse(readFileSync(join(source, 'bridge', 'adapter', 'qxpilot-adapter.appd.json'), 'utf8'));
const INTENTS = ['ViewQuote', 'ViewChart', 'ViewNews', 'ViewInstrument', 'qxpilot.ViewOrderBook', 'qxpilot.ViewTimeAndSales'];

// The fields of one object type of the generated directory schema: {known, required}.
function schemaFields(typeName) {
    const require = createRequire(join(jsDir, 'package.json'));
    const file = join(dirname(require.resolve('@finos/fdc3-web-impl/package.json')), 'dist', 'generated', 'directory-schema.d.ts');
    const text = readFileSync(file, 'utf8');
    const start = text.indexOf(`        ${typeName}: `);
    assert.ok(start >= 0, `${typeName} in ${file}`);
    // The type's body: up to the next type at the same indentation.
    const rest = text.slice(start + 1);
    const end = rest.search(/\n {8}[A-Za-z0-9]+: /);
    const body = rest.slice(0, end);
    const known = [...body.matchAll(/^ {12}([A-Za-z0-9]+)(\??): /gm)].map(m => ({ name: m[1], optional: m[2] === '?' }));
    const withRequired = body.match(/WithRequired<[^>]*>, ([^>]*)>/) ?? body.match(/, ("[^>]*)>;/);
    const required = new Set(known.filter(k => !k.optional).map(k => k.name));
    if (withRequired) for (const m of withRequired[1].matchAll(/"([A-Za-z0-9]+)"/g)) required.add(m[1]);
    return { known: new Set(known.map(k => k.name)), required };
}

test('the record holds every field an Application requires, and only fields an Application knows', () => {
    const base = schemaFields('BaseApplication');
    const app = schemaFields('Application');
    assert.ok(base.known.has('interop') && base.known.has('appId'), 'read the schema: BaseApplication has appId and interop');
    assert.deepEqual([...app.required].sort(), ['appId', 'details', 'title', 'type'], 'read the schema: what Application requires');
    for (const field of app.required) assert.ok(record[field] !== undefined && record[field] !== '', `required field ${field}`);
    for (const field of Object.keys(record)) assert.ok(base.known.has(field), `${field} is no Application field`);
    assert.equal(record.type, 'web');
    const web = schemaFields('WebAppDetails');
    assert.deepEqual(Object.keys(record.details), [...web.required]);
    // Base port 47800 plus the session id: session 1, a desk's first interactive session.
    assert.equal(record.details.url, 'http://127.0.0.1:47801/');
});

test('it listens for the four standard intents and our two, each for fdc3.instrument, answering a pilot result', () => {
    const intent = schemaFields('Intent');
    const listensFor = record.interop.intents.listensFor;
    assert.deepEqual(Object.keys(listensFor), INTENTS);
    for (const [name, declared] of Object.entries(listensFor)) {
        for (const field of intent.required) assert.ok(declared[field] !== undefined, `${name}: required ${field}`);
        for (const field of Object.keys(declared)) assert.ok(intent.known.has(field), `${name}: ${field} is no Intent field`);
        assert.deepEqual(declared.contexts, ['fdc3.instrument'], name);
        assert.equal(declared.resultType, 'qxpilot.pilotResult', name);
    }
    // Namespaced, as custom intents must be: no standard intent exists for an order book or time and sales.
    assert.ok(INTENTS.filter(i => !i.startsWith('View')).every(i => /^qxpilot\.[A-Z]/.test(i)));
    assert.deepEqual(record.interop.userChannels.listensFor, ['fdc3.instrument']);
});

test('the reference agent\'s directory finds the adapter for each intent and for an instrument', () => {
    const other = { appId: 'news', title: 'News', type: 'web', details: { url: 'http://127.0.0.1:1/' },
                    interop: { intents: { listensFor: { ViewNews: { contexts: ['fdc3.contact'] } } } } };
    const directory = new BasicDirectory([record, other]);
    for (const name of INTENTS) {
        assert.deepEqual(directory.retrieveApps('fdc3.instrument', name, undefined).map(a => a.appId), [record.appId], name);
        assert.deepEqual(directory.retrieveApps('fdc3.instrument', name, 'qxpilot.pilotResult').map(a => a.appId), [record.appId], name);
    }
    assert.deepEqual(directory.retrieveApps('fdc3.contact', 'ViewQuote', undefined), []);
    assert.deepEqual(directory.retrieveIntents('fdc3.instrument', undefined, undefined).map(i => i.intentName), INTENTS);
});
