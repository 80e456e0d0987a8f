// The window test's entry module in place of the page's own when the page's
// modules are held (zorvic-desktop-window-test --hold-modules): the document
// and its classic scripts are on screen, and the page's modules load and run
// only once the test calls window.__zorvicTestReleaseModules(), as on a
// machine too busy to run them sooner.
await new Promise((resolve) => {
  window.__zorvicTestReleaseModules = resolve;
});
await import("./app-held.js");
