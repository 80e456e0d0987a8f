// Reads one base64-encoded URL text per line from the file named by the first
// argument and prints, per line, what Node's own URL parser makes of it:
// "fail", or "ok" followed by the base64 of href, protocol, username, password,
// host, hostname, port, pathname, search, hash and origin, tab-separated.
// The bytes are read as UTF-8 with each ill-formed part as U+FFFD and a byte
// order mark kept, as the C++ parser reads them.
import { readFileSync } from 'node:fs';

const decoder = new TextDecoder('utf-8', { fatal: false, ignoreBOM: true });
const b64 = (s) => Buffer.from(s, 'utf8').toString('base64');
// One line per text, each ended by a line break; an empty line is the empty text.
const lines = readFileSync(process.argv[2], 'utf8').split('\n').slice(0, -1);
const out = [];
for (const line of lines) {
  const input = decoder.decode(Buffer.from(line, 'base64'));
  let u;
  try {
    u = new URL(input);
  } catch {
    out.push('fail');
    continue;
  }
  const fields = [u.href, u.protocol, u.username, u.password, u.host, u.hostname, u.port,
                  u.pathname, u.search, u.hash, u.origin];
  out.push(['ok', ...fields.map(b64)].join('\t'));
}
process.stdout.write(out.join('\n') + '\n');
