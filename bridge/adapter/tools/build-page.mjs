// Bundles the adapter (src/main.js and what it imports, @finos/fdc3 included) with esbuild and inlines it into
// src/page.html: ONE self-contained HTML file, which QXBridge embeds and serves with its settings in place of
// the placeholder.
//   node build-page.mjs JS_DIR OUTPUT.html
// JS_DIR holds node_modules (scripts/js-packages.sh). The placeholder must stay exactly once in the page, and
// nothing in the script may close its <script> element.
import { createRequire } from 'node:module';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const [jsDir, output] = process.argv.slice(2);
if (!jsDir || !output) {
    console.error('usage: node build-page.mjs JS_DIR OUTPUT.html');
    process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(resolve(jsDir), 'package.json'));
let esbuild;
try {
    esbuild = require('esbuild');
} catch (error) {
    console.error(`build-page: no esbuild in ${jsDir}/node_modules (run scripts/js-packages.sh BUILD_DIR): ${error.message}`);
    process.exit(1);
}

const PLACEHOLDER = '__QXPILOT_SETTINGS__';
const BUNDLE_MARK = '/*QXPILOT_BUNDLE*/';

const result = await esbuild.build({
    entryPoints: [join(here, '..', 'src', 'main.js')],
    bundle: true,
    write: false,
    format: 'iife',
    platform: 'browser',
    target: ['chrome110', 'firefox110', 'safari16', 'edge110'],
    minify: true,
    legalComments: 'eof',
    nodePaths: [join(resolve(jsDir), 'node_modules')],
    logLevel: 'warning',
});
const script = result.outputFiles[0].text;
const fail = message => { console.error(`build-page: ${message}`); process.exit(1); };
if (script.includes(PLACEHOLDER)) fail(`the script holds the settings placeholder ${PLACEHOLDER}`);
if (/<\/script/i.test(script) || script.includes('<!--')) fail('the script holds text that would end its element');

const template = readFileSync(join(here, '..', 'src', 'page.html'), 'utf8');
if (template.split(BUNDLE_MARK).length !== 2) fail(`the template must hold ${BUNDLE_MARK} once`);
const page = template.replace(BUNDLE_MARK, () => script);
const count = page.split(PLACEHOLDER).length - 1;
if (count !== 1) fail(`the page holds the settings placeholder ${count} times, not once`);
mkdirSync(dirname(resolve(output)), { recursive: true });
writeFileSync(output, page);
console.log(`${output}: ${page.length} bytes`);
