'use strict';
// Compares two folders of pictures (`make screenshots` or
// `make window-screenshots`, say before and after a change) pixel for pixel:
// names each picture that differs, with how many pixels do and the box they
// lie in, and each that is in one folder only. Exits with 1 when any does.
//
//   node desktop/ui-tests/harness/compare-screenshots.js <folder> <folder>
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

// The pixels of an 8-bit, non-interlaced PNG file (grey, RGB, grey+alpha or
// RGBA, as browsers and GTK write them), as RGBA rows.
function decodePng(file) {
  const data = fs.readFileSync(file);
  if (data.toString('latin1', 1, 4) !== 'PNG') throw new Error(`${file}: not a PNG file`);
  let width = 0;
  let height = 0;
  let channels = 0;
  const parts = [];
  for (let at = 8; at < data.length; ) {
    const length = data.readUInt32BE(at);
    const type = data.toString('latin1', at + 4, at + 8);
    const body = data.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8, 13);
      channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[colour];
      if (depth !== 8 || !channels || interlace !== 0) throw new Error(`${file}: an 8-bit non-interlaced PNG is expected`);
    } else if (type === 'IDAT') {
      parts.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(parts));
  const stride = width * channels;
  const rows = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? rows[y * stride + x - channels] : 0;
      const b = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? rows[(y - 1) * stride + x - channels] : 0;
      let p = 0;
      if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else if (filter === 4) {
        const e = a + b - c;
        const [pa, pb, pc] = [Math.abs(e - a), Math.abs(e - b), Math.abs(e - c)];
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      rows[y * stride + x] = (line[x] + p) & 0xff;
    }
  }
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    const px = rows.subarray(i * channels, (i + 1) * channels);
    const grey = channels <= 2;
    rgba[i * 4] = px[0];
    rgba[i * 4 + 1] = grey ? px[0] : px[1];
    rgba[i * 4 + 2] = grey ? px[0] : px[2];
    rgba[i * 4 + 3] = channels === 2 ? px[1] : channels === 4 ? px[3] : 255;
  }
  return { width, height, rgba };
}

// Null when the two pictures are the same pixels, else what differs.
function difference(fileA, fileB) {
  const a = decodePng(fileA);
  const b = decodePng(fileB);
  if (a.width !== b.width || a.height !== b.height) return `size ${a.width}x${a.height} against ${b.width}x${b.height}`;
  let count = 0;
  let most = 0;
  const box = { left: Infinity, top: Infinity, right: -1, bottom: -1 };
  for (let i = 0; i < a.width * a.height; i++) {
    if (a.rgba.readUInt32BE(i * 4) === b.rgba.readUInt32BE(i * 4)) continue;
    count += 1;
    for (let k = 0; k < 4; k++) most = Math.max(most, Math.abs(a.rgba[i * 4 + k] - b.rgba[i * 4 + k]));
    const x = i % a.width;
    const y = Math.floor(i / a.width);
    box.left = Math.min(box.left, x);
    box.right = Math.max(box.right, x);
    box.top = Math.min(box.top, y);
    box.bottom = Math.max(box.bottom, y);
  }
  return count === 0 ? null : `${count} pixels differ (by up to ${most} in a channel), within x ${box.left}-${box.right}, y ${box.top}-${box.bottom}`;
}

function main([one, two]) {
  if (!one || !two) {
    process.stderr.write('usage: compare-screenshots.js <folder> <folder>\n');
    return 2;
  }
  const pictures = (dir) => fs.readdirSync(dir).filter((f) => f.endsWith('.png'));
  const names = [...new Set([...pictures(one), ...pictures(two)])].sort();
  let same = 0;
  for (const name of names) {
    const [a, b] = [path.join(one, name), path.join(two, name)];
    if (!fs.existsSync(a) || !fs.existsSync(b)) {
      process.stdout.write(`${name}: only in ${fs.existsSync(a) ? one : two}\n`);
      continue;
    }
    const what = difference(a, b);
    if (what) process.stdout.write(`${name}: ${what}\n`);
    else same += 1;
  }
  process.stdout.write(`${same} of ${names.length} pictures identical\n`);
  return same === names.length ? 0 : 1;
}

process.exitCode = main(process.argv.slice(2));
