'use strict';
// eslint for the page and its tests. The page is app.js and the ES modules it
// imports, after a few classic scripts (screens.js, fields.js, legal.js,
// boot.js, and authform.js for the sign-in form's first moments) that put
// their one name on the window, the first four also required by the node
// tests; every value put into markup must go through Screens.esc, and
// no-unsanitized refuses markup built any other way.
const fs = require('node:fs');
const path = require('node:path');
const js = require('@eslint/js');
const globals = require('globals');
const noUnsanitized = require('eslint-plugin-no-unsanitized');

// What counts as escaped markup: Screens.esc itself, and markup.js's tagged
// template `html` (which passes every interpolated value through Screens.esc)
// with `unwrapMarkup`, which refuses anything `html` did not build.
const escape = { taggedTemplates: ['html'], methods: ['esc', 'Screens.esc', 'unwrapMarkup'] };

// `trustedMarkup` wraps text as markup without escaping it, so that html``
// and setHtml write it as it is; a name, a message or an error text passed to
// it would be markup in the page. It is kept to the functions below, which
// build markup from constants or from the page's own builders, each of which
// escapes what it puts in; anywhere else it is an error, as are references to
// it other than a call or its own import and export (an alias would escape the
// check) and a `Markup` made outside the two functions that make them.
const TRUSTED_MARKUP_BUILDERS = new Map([
  ['icon', 'the drawings of the ICONS table'],
  ['setBusy', "a button's own markup, read back from the document"],
  ['showLegal', 'the legal texts generated from the documents shipped with the page'],
  ['itemHtml', 'a list row, each value put in through esc'],
  ['drawSections', "Screens.listGroupHtml's list groups"],
]);
const MARKUP_MAKERS = new Set(['html', 'trustedMarkup']);

function enclosingFunctionName(context, node) {
  const ancestors = context.sourceCode.getAncestors(node);
  for (let i = ancestors.length - 1; i >= 0; i--) {
    if (ancestors[i].type === 'FunctionDeclaration') return ancestors[i].id && ancestors[i].id.name;
  }
  return null;
}

const markupRule = {
  meta: {
    type: 'problem',
    docs: { description: 'keeps unescaped markup to the functions that build it from constants' },
    schema: [],
    messages: {
      outside:
        'trustedMarkup writes its text unescaped; it is kept to {{allowed}}. Build this markup with html`` (which escapes every value) instead.',
      reference: 'trustedMarkup may only be called directly, in {{allowed}}.',
      newMarkup: 'A Markup is made only by html`` and trustedMarkup.',
    },
  },
  create(context) {
    const allowed = [...TRUSTED_MARKUP_BUILDERS.keys()].join(', ');
    return {
      Identifier(node) {
        if (node.name !== 'trustedMarkup') return;
        const parent = node.parent;
        if (parent.type === 'FunctionDeclaration' && parent.id === node) return;
        // Imported under its own name only: `import { trustedMarkup as t }` is an alias.
        if (parent.type === 'ImportSpecifier' && parent.imported.name === parent.local.name) return;
        if (parent.type !== 'CallExpression' || parent.callee !== node) {
          context.report({ node, messageId: 'reference', data: { allowed } });
          return;
        }
        if (!TRUSTED_MARKUP_BUILDERS.has(enclosingFunctionName(context, node))) {
          context.report({ node, messageId: 'outside', data: { allowed } });
        }
      },
      NewExpression(node) {
        if (node.callee.type !== 'Identifier' || node.callee.name !== 'Markup') return;
        if (!MARKUP_MAKERS.has(enclosingFunctionName(context, node))) context.report({ node, messageId: 'newMarkup' });
      },
    };
  },
};

// The page's modules import one way: each imports only modules below it (the
// state, the native channel and the shared services at the bottom, the
// screens above them, start-up and wiring on top), so no module can reach
// itself again through its imports. A circle is refused on the import that
// closes it, naming the modules around it. Only relative imports between the
// page's own files count; the other files are read from disk (and read again
// when they change).
const importsOnDisk = new Map();

function relativeImports(program, dir) {
  const found = [];
  const visit = (node) => {
    if (!node || typeof node.type !== 'string') return;
    const source =
      node.type === 'ImportDeclaration' || node.type === 'ExportAllDeclaration' || node.type === 'ExportNamedDeclaration'
        ? node.source
        : node.type === 'ImportExpression'
          ? node.source
          : null;
    if (source && source.type === 'Literal' && typeof source.value === 'string' && /^\.\.?\//.test(source.value)) {
      found.push({ node, file: path.resolve(dir, source.value) });
    }
    for (const key of Object.keys(node)) {
      if (key === 'parent') continue;
      const child = node[key];
      if (Array.isArray(child)) child.forEach(visit);
      else if (child && typeof child === 'object') visit(child);
    }
  };
  visit(program);
  return found;
}

function importsOf(file, parser) {
  let stat;
  try {
    stat = fs.statSync(file);
  } catch {
    return [];
  }
  const known = importsOnDisk.get(file);
  if (known && known.mtimeMs === stat.mtimeMs && known.size === stat.size) return known.files;
  let files = [];
  try {
    const program = parser.parse(fs.readFileSync(file, 'utf8'), { ecmaVersion: 'latest', sourceType: 'module', range: true, loc: true });
    files = relativeImports(program, path.dirname(file)).map((i) => i.file);
  } catch {
    // a file that does not parse is reported when it is linted itself
  }
  importsOnDisk.set(file, { mtimeMs: stat.mtimeMs, size: stat.size, files });
  return files;
}

// The modules from `start` back to `goal` through their imports, or null.
function pathBack(start, goal, parser) {
  const seen = new Set();
  const walk = (file) => {
    if (file === goal) return [file];
    if (seen.has(file)) return null;
    seen.add(file);
    for (const next of importsOf(file, parser)) {
      const rest = walk(next);
      if (rest) return [file, ...rest];
    }
    return null;
  };
  return walk(start);
}

const oneWayRule = {
  meta: {
    type: 'problem',
    docs: { description: "keeps the page's imports one way: no module reaches itself through its imports" },
    schema: [],
    messages: {
      circle:
        "This import closes a circle of imports: {{circle}}. The page's modules import one way, each from those below it; a module that must reach one above it does so through a hook set by app.js at start-up, or through the state, never by importing it.",
    },
  },
  create(context) {
    const file = path.resolve(context.filename);
    const parser = context.languageOptions.parser && typeof context.languageOptions.parser.parse === 'function'
      ? context.languageOptions.parser
      : require('espree');
    return {
      'Program:exit'(program) {
        for (const { node, file: target } of relativeImports(program, path.dirname(file))) {
          const back = pathBack(target, file, parser);
          if (back) {
            const circle = [file, ...back].map((f) => path.basename(f)).join(' → ');
            context.report({ node, messageId: 'circle', data: { circle } });
          }
        }
      },
    };
  },
};

// The classic scripts; every other page file is a module.
const PAGE_SCRIPTS = [
  'desktop/ui/screens.js',
  'desktop/ui/fields.js',
  'desktop/ui/legal.js',
  'desktop/ui/boot.js',
  'desktop/ui/authform.js',
];

module.exports = [
  { ignores: ['node_modules/**', 'build*/**', 'screenshots/**'] },
  js.configs.recommended,
  {
    files: ['desktop/ui/**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      globals: {
        ...globals.browser,
        // The page's classic scripts, loaded before app.js.
        Screens: 'readonly',
        Fields: 'readonly',
        Legal: 'readonly',
        AuthForm: 'readonly',
        // The module loader's export seam used by the node tests.
        module: 'readonly',
      },
    },
    plugins: {
      'no-unsanitized': noUnsanitized,
      zorvic: { rules: { 'markup-from-constants': markupRule, 'page-imports-one-way': oneWayRule } },
    },
    rules: {
      'zorvic/markup-from-constants': 'error',
      'zorvic/page-imports-one-way': 'error',
      'no-unsanitized/method': ['error', { escape }],
      'no-unsanitized/property': ['error', { escape }],
      'no-implied-eval': 'error',
      'no-eval': 'error',
      'no-new-func': 'error',
      // Dead code is a matter for review, not for the safety gate.
      'no-unused-vars': 'off',
      'no-useless-assignment': 'off',
    },
  },
  {
    files: PAGE_SCRIPTS,
    languageOptions: { sourceType: 'script' },
  },
  {
    // The invoke script, which the shell puts in the page before any of the
    // page's own (a classic script; required by the node tests and the
    // browser tests' harness).
    files: ['desktop/channel/**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: { ...globals.browser, module: 'readonly' },
    },
    rules: { 'no-implied-eval': 'error', 'no-eval': 'error', 'no-new-func': 'error' },
  },
  {
    files: ['desktop/ui-tests/**/*.js', 'eslint.config.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'commonjs', globals: { ...globals.node } },
    rules: { 'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }] },
  },
  {
    // Functions handed to page.evaluate run in the page.
    files: ['desktop/ui-tests/**/*.js'],
    languageOptions: { globals: { ...globals.browser } },
  },
];
