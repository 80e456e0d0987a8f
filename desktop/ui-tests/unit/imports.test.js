'use strict';
// The lint rule that keeps the page's imports one way (eslint.config.js,
// zorvic/page-imports-one-way), over small folders of modules written for
// each case: a circle of any length, through any kind of import, is refused
// on the import that closes it; imports that only go down pass.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Linter } = require('eslint');

const config = require('../../../eslint.config.js');
const zorvic = config.find((entry) => entry.plugins && entry.plugins.zorvic).plugins.zorvic;

// Writes the modules into a folder of their own and lints `file` among them.
function lint(t, modules, file) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvic-imports-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  for (const [name, text] of Object.entries(modules)) fs.writeFileSync(path.join(dir, name), text);
  const linter = new Linter({ configType: 'flat', cwd: dir });
  const messages = linter.verify(
    modules[file],
    [
      {
        files: ['**/*.js'],
        languageOptions: { ecmaVersion: 2022, sourceType: 'module' },
        plugins: { zorvic },
        rules: { 'zorvic/page-imports-one-way': 'error' },
      },
    ],
    { filename: path.join(dir, file) },
  );
  return messages.map((m) => ({ line: m.line, circle: /circle of imports: (.*?)\. /.exec(m.message)?.[1] ?? m.message }));
}

const cases = [
  {
    name: 'two modules importing each other',
    modules: { 'a.js': 'import { b } from "./b.js";\nexport const a = 1;\n', 'b.js': 'import { a } from "./a.js";\nexport const b = a;\n' },
    file: 'a.js',
    found: [{ line: 1, circle: 'a.js → b.js → a.js' }],
  },
  {
    name: 'a circle through three modules, closed by the second import',
    modules: {
      'a.js': 'import "./low.js";\nimport { b } from "./b.js";\n',
      'b.js': 'export { c as b } from "./c.js";\n',
      'c.js': 'export * from "./a.js";\nexport const c = 1;\n',
      'low.js': 'export const low = 0;\n',
    },
    file: 'a.js',
    found: [{ line: 2, circle: 'a.js → b.js → c.js → a.js' }],
  },
  {
    name: 'a circle closed by an import() at run time',
    modules: { 'a.js': 'import "./b.js";\n', 'b.js': 'export function later() {\n  return import("./a.js");\n}\n' },
    file: 'a.js',
    found: [{ line: 1, circle: 'a.js → b.js → a.js' }],
  },
  {
    name: 'a module importing itself',
    modules: { 'a.js': 'import "./a.js";\n' },
    file: 'a.js',
    found: [{ line: 1, circle: 'a.js → a.js' }],
  },
  {
    name: 'imports that only go down, one module reached two ways',
    modules: {
      'top.js': 'import "./screen.js";\nimport "./state.js";\n',
      'screen.js': 'import "./state.js";\n',
      'state.js': 'export const state = {};\n',
    },
    file: 'top.js',
    found: [],
  },
  {
    name: 'a circle among other modules, which the linted one only reaches',
    modules: { 'top.js': 'import "./a.js";\n', 'a.js': 'import "./b.js";\n', 'b.js': 'import "./a.js";\n' },
    file: 'top.js',
    found: [],
  },
];

for (const { name, modules, file, found } of cases) {
  test(`page imports: ${name}`, (t) => {
    assert.deepEqual(lint(t, modules, file), found);
  });
}

test('page imports: a module changed on disk is read again', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvic-imports-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const linter = new Linter({ configType: 'flat', cwd: dir });
  const run = () =>
    linter.verify(
      'import "./b.js";\n',
      [{ files: ['**/*.js'], languageOptions: { sourceType: 'module' }, plugins: { zorvic }, rules: { 'zorvic/page-imports-one-way': 'error' } }],
      { filename: path.join(dir, 'a.js') },
    ).length;
  fs.writeFileSync(path.join(dir, 'a.js'), 'import "./b.js";\n');
  fs.writeFileSync(path.join(dir, 'b.js'), 'export const b = 1;\n');
  assert.equal(run(), 0);
  fs.writeFileSync(path.join(dir, 'b.js'), 'import "./a.js";\nexport const b = 1;\n');
  assert.equal(run(), 1);
});
