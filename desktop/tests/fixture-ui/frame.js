// A sub-frame of the application's own origin: it has no call function, and
// a message it sends straight to the channel is refused.
(async function () {
  var result = { hasInvoke: typeof window.__zorvicInvoke !== "undefined" };
  try {
    var answer = await window.webkit.messageHandlers.zorvic.postMessage(
      { token: "guessed", command: "echo", args: "{}" });
    result.answer = answer;
  } catch (e) {
    result.error = String(e);
  }
  parent.postMessage(result, "*");
})();
