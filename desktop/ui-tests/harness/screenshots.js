'use strict';
// `make screenshots`: the sign-in, lock, vault list, secret page and editor
// screens in every look and both themes, drawn by the browser harness against
// the real commands, written as PNG files into one folder (the first
// argument, default build/screenshots), with an index.html showing them all.
const fs = require('node:fs');
const path = require('node:path');
const { run } = require('node:test');
const { TOP } = require('./processes.js');

const out = path.resolve(process.argv[2] || path.join(TOP, 'build', 'screenshots'));
fs.mkdirSync(out, { recursive: true });
process.env.ZORVIC_SCREENSHOTS = out;

const stream = run({ files: [path.join(__dirname, 'screenshots-flow.js')], concurrency: 1 });
let failed = false;
stream.on('test:fail', (e) => {
  failed = true;
  process.stderr.write(`screenshots: ${e.name}: ${e.details && e.details.error && e.details.error.message}\n`);
});
stream.on('test:stdout', (e) => process.stdout.write(e.message));
// The stream ends only once read: without this its end, the index and the exit
// status never came.
stream.resume();
stream.on('end', () => {
  const shots = fs.readdirSync(out).filter((f) => f.endsWith('.png')).sort();
  const body = shots.map((f) => `<figure><img src="${f}" loading="lazy"><figcaption>${f}</figcaption></figure>`).join('\n');
  fs.writeFileSync(
    path.join(out, 'index.html'),
    `<!doctype html><meta charset="utf-8"><title>zorvic screenshots</title>
<style>body{font:13px sans-serif;display:flex;flex-wrap:wrap;gap:16px}figure{margin:0}img{max-width:520px;border:1px solid #ccc}</style>
${body}\n`,
  );
  process.stdout.write(`screenshots: ${shots.length} PNG files in ${out}\n`);
  process.exitCode = failed ? 1 : 0;
});
