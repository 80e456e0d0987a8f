// Picks the page's look before the first paint: the root element's
// data-platform, from the address's "platform" parameter when it names a look
// (a browser preview of another look, "?platform=ios"), else from the
// webview's user agent and touch points. Runs synchronously in the head, after
// screens.js, and does nothing else.
(function () {
  "use strict";
  var requested;
  try {
    requested = new URL(window.location.href).searchParams.get("platform");
  } catch (_unreadable) {
    requested = null;
  }
  document.documentElement.setAttribute(
    "data-platform",
    Screens.resolvePlatform(requested, navigator.userAgent, navigator.maxTouchPoints || 0)
  );
})();
