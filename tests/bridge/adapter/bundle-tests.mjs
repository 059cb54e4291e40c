// Bundles the adapter's end-to-end tests and the browser test's pages with esbuild: the FINOS 2.2 packages
// import their own files without extensions, which plain Node does not resolve.
//   node bundle-tests.mjs JS_DIR OUT_DIR
// OUT_DIR must lie under JS_DIR, whose node_modules then serves what stays external (playwright-core).
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const [jsDir, outDir] = process.argv.slice(2).map(p => resolve(p));
if (!jsDir || !outDir) {
    console.error('usage: node bundle-tests.mjs JS_DIR OUT_DIR');
    process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const esbuild = createRequire(join(jsDir, 'package.json'))('esbuild');
const common = { bundle: true, nodePaths: [join(jsDir, 'node_modules')], logLevel: 'warning', sourcemap: 'inline' };

await esbuild.build({
    ...common,
    entryPoints: ['agent-e2e.test.mjs', 'browser-e2e.test.mjs', 'appd.test.mjs', 'intent-bench.mjs'].map(f => join(here, f)),
    outdir: outDir,
    outExtension: { '.js': '.mjs' },
    platform: 'node',
    format: 'esm',
    target: 'node20',
    external: ['playwright-core'],
    // Some packages' code still calls require() for Node's own modules.
    banner: { js: "import { createRequire as qxCreateRequire } from 'node:module'; const require = qxCreateRequire(import.meta.url);" },
});
// The browser test's own pages: the test agent (DefaultFDC3Server and the Web Connection Protocol) and the
// app that raises intents in it.
await esbuild.build({
    ...common,
    entryPoints: ['agent-page.js', 'raiser-app.js'].map(f => join(here, 'browser', f)),
    outdir: join(outDir, 'browser'),
    platform: 'browser',
    format: 'iife',
    target: 'chrome110',
});
console.log(`bundled into ${outDir}`);
