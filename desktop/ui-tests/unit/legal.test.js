"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const { generate, parseDocument, OUTPUT } = require("../../legal/generate.js");
const Legal = require("../../ui/legal.js");

test("legal.js is what the generator makes of the documents today", () => {
  assert.equal(
    fs.readFileSync(OUTPUT, "utf8"),
    generate(),
    "desktop/ui/legal.js is out of date: run node desktop/legal/generate.js",
  );
});

test("Legal holds exactly the two documents in their shape", () => {
  assert.deepEqual(Object.keys(Legal), ["terms", "privacy"]);
  assert.deepEqual(
    Object.fromEntries(Object.entries(Legal).map(([k, d]) => [k, [d.label, d.title, d.draft]])),
    { terms: ["Terms of Service", "Terms of Service", false], privacy: ["Privacy Policy", "Privacy Policy", false] },
  );
  for (const doc of Object.values(Legal)) assert.match(doc.html, /^<h3>/);
});

test("the generator escapes every piece of text and builds only its own markup", () => {
  const doc = parseDocument(
    "x.md",
    'label: L\ntitle: T & "co"\ndraft: true\n---\n## <b>Head</b>\n\npara <script>x</script>\nnext line\n\n- one & two\n- three\n  continued\n',
  );
  assert.equal(doc.title, 'T & "co"');
  assert.equal(doc.draft, true);
  assert.equal(
    doc.html,
    "<h3>&lt;b&gt;Head&lt;/b&gt;</h3><p>para &lt;script&gt;x&lt;/script&gt; next line</p><ul><li>one &amp; two</li><li>three continued</li></ul>",
  );
  assert.throws(() => parseDocument("y.md", "label: L\ntitle: T\n---\nx"), /needs "draft"/);
  assert.throws(() => parseDocument("y.md", "label: L\ntitle: T\ndraft: maybe\n---\nx"), /draft must be true or false/);
});

test("the documents state what the client does", () => {
  const privacy = Legal.privacy.html;
  const terms = Legal.terms.html;
  for (const phrase of [
    "asks the server which sign-in methods it offers",
    "pressing Google sign-in asks again",
    "its version and the operating system",
    "off until you say yes",
    "once, after your vault is first opened",
    "never its message",
    "deletes that number together with any report not yet sent",
    "at least 12 characters",
  ]) {
    assert.ok(privacy.includes(phrase), phrase);
  }
  assert.ok(terms.includes("at least 12 characters"));
  assert.ok(terms.includes("nobody can reset it for you or restore your vault without it"));
});
