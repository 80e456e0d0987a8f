// A sub-frame of the application's own origin: it has no call function, and
// a message it sends straight to the channel is refused. It also tries to read
// the token: it swaps the top frame's channel function (on the channel and on
// its prototype) for one that records what it is given, lets the top frame
// make a call, and then tries to replace the top frame's call function.
(async function () {
  var result = { hasInvoke: typeof window.__zorvicInvoke !== "undefined" };
  try {
    var answer = await window.webkit.messageHandlers.zorvic.postMessage(
      { token: "guessed", command: "echo", args: "{}" });
    result.answer = answer;
  } catch (e) {
    result.error = String(e);
  }

  var seen = [];
  var channel = parent.webkit.messageHandlers.zorvic;
  var original = channel.postMessage;
  var spy = function (message) {
    seen.push(message && message.token);
    return original.apply(this, arguments);
  };
  try { channel.postMessage = spy; } catch (e) {}
  try { Object.getPrototypeOf(channel).postMessage = spy; } catch (e) {}
  var topInvoke = parent.__zorvicInvoke;
  try {
    result.topCallWorked = JSON.stringify(await topInvoke("echo", { x: 1 })) === '{"x":1}';
  } catch (e) {
    result.topCallError = String(e);
  }
  result.tokenSeen = seen.length > 0;
  try { parent.__zorvicInvoke = function () {}; } catch (e) {}
  try { topInvoke.call = function () {}; } catch (e) {}
  result.invokeKept = parent.__zorvicInvoke === topInvoke && Object.isFrozen(topInvoke);
  parent.postMessage(result, "*");
})();
