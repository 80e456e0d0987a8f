'use strict';
// eslint for the page and its tests. The page's scripts are classic scripts
// sharing the window; every value put into markup must go through
// Screens.esc, and no-unsanitized refuses markup built any other way.
const js = require('@eslint/js');
const globals = require('globals');
const noUnsanitized = require('eslint-plugin-no-unsanitized');

// What counts as escaped markup: Screens.esc itself, and app.js's tagged
// template `html` (which passes every interpolated value through Screens.esc)
// with `unwrapMarkup`, which refuses anything `html` did not build.
const escape = { taggedTemplates: ['html'], methods: ['esc', 'Screens.esc', 'unwrapMarkup'] };

module.exports = [
  { ignores: ['node_modules/**', 'build*/**', 'screenshots/**'] },
  js.configs.recommended,
  {
    files: ['desktop/ui/**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: {
        ...globals.browser,
        // The page's own modules, loaded as classic scripts before app.js.
        Screens: 'readonly',
        Fields: 'readonly',
        Legal: 'readonly',
        // The module loader's export seam used by the node tests.
        module: 'readonly',
      },
    },
    plugins: { 'no-unsanitized': noUnsanitized },
    rules: {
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
