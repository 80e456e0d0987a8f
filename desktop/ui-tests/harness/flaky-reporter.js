'use strict';
// A node:test reporter for flaky.js: one JSON line per test that ended, with
// its file, name, depth and, for a failure, the first line of its error.
module.exports = async function* report(source) {
  for await (const { type, data } of source) {
    if (type !== 'test:pass' && type !== 'test:fail') continue;
    const error = type === 'test:fail' && data.details && data.details.error;
    const cause = error && (error.cause || error);
    yield JSON.stringify({
      passed: type === 'test:pass',
      file: data.file || '',
      name: data.name,
      nesting: data.nesting,
      error: cause ? String(cause.message || cause).split('\n')[0] : null,
    }) + '\n';
  }
};
