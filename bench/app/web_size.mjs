// The embedded web application's size: the entry chunk, the chunks loaded before the
// frame paints, and all assets, raw and Brotli-compressed (as the asset table stores
// them), beside the first status page (commit 7fc454d) built in the same run.
//
//   node bench/app/web_size.mjs        (from the repository's top folder)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { brotliCompressSync, constants } from 'node:zlib';

const REFERENCE = '7fc454d';
const top = process.cwd();
const work = mkdtempSync(join(tmpdir(), 'web-size-'));

function build(webDir, outDir) {
  execFileSync(join(top, 'web/node_modules/.bin/vite'), ['build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'error'], { cwd: webDir, stdio: 'inherit' });
}

function files(dir) {
  return readdirSync(dir, { recursive: true }).map(String).filter((f) => statSync(join(dir, f)).isFile());
}

function measure(dir) {
  const sizes = (f) => {
    const bytes = readFileSync(join(dir, f));
    return { raw: bytes.length, br: brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length };
  };
  const html = readFileSync(join(dir, 'index.html'), 'utf8');
  const entry = /src="\/(assets\/[^"]+\.js)"/.exec(html)[1];
  // Before the frame paints: the entry chunk, the main chunk it imports and the styles.
  const firstPaint = files(dir).filter((f) => f === entry || /^assets\/main-.*\.(js|css)$/.test(f));
  const sum = (list) => list.map(sizes).reduce((a, b) => ({ raw: a.raw + b.raw, br: a.br + b.br }), { raw: 0, br: 0 });
  return { entry: sizes(entry), firstPaint: sum(firstPaint), all: sum(files(dir)), count: files(dir).length };
}

try {
  const refSrc = join(work, 'ref');
  execFileSync('bash', ['-c', `mkdir -p '${refSrc}' && git archive ${REFERENCE} web | tar -x -C '${refSrc}'`], { cwd: top });
  symlinkSync(join(top, 'web/node_modules'), join(refSrc, 'web/node_modules'));
  build(join(refSrc, 'web'), join(work, 'ref-dist'));
  build(join(top, 'web'), join(work, 'ours-dist'));
  const ref = measure(join(work, 'ref-dist'));
  const ours = measure(join(work, 'ours-dist'));
  const row = (name, a, b) =>
    console.log(`${name.padEnd(26)} ours ${String(a).padStart(9)}  status page ${String(b).padStart(9)}  ratio ${(a / b).toFixed(2)}`);
  for (const key of ['entry', 'firstPaint', 'all']) {
    row(`${key} bytes`, ours[key].raw, ref[key].raw);
    row(`${key} brotli bytes`, ours[key].br, ref[key].br);
  }
  row('files', ours.count, ref.count);
} finally {
  rmSync(work, { recursive: true, force: true });
}
