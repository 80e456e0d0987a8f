// The sign-in form in its first moments. The form is on screen as soon as the
// document is, but the page's modules run only once all of them have loaded,
// which on a busy machine takes seconds; a person who starts meanwhile must
// find, once they run, everything as they left it. So, from the head, before
// the form exists, this script listens on the document until the modules take
// over: a click on Log in / Create account switches the form's mode at once
// (the look of a mode is drawn here, before and after), a submission is kept
// from reloading the page (which would put the form's fields in its address)
// and remembered, other buttons clicked on the form are remembered in order,
// and whether the person did anything at all. `takeOver()` ends this and
// answers what happened, for start-up to go on from.
// In the page it defines the global `AuthForm`.
(function (root) {
  "use strict";

  const TABS = { "tab-login": "login", "tab-register": "register" };

  let mode = "login";
  let touched = false;
  let submitted = false;
  const clicked = [];

  const byId = (id) => document.getElementById(id);

  // Draws the form in a mode ("login" or "register") and answers the mode
  // drawn; `keepButton` leaves the submit button's label alone (it is
  // counting down a wait).
  function showMode(wanted, { keepButton = false } = {}) {
    const look = Screens.authModeLook(wanted);
    byId("tab-login").setAttribute("aria-pressed", look.mode === "login" ? "true" : "false");
    byId("tab-register").setAttribute("aria-pressed", look.mode === "register" ? "true" : "false");
    byId("auth-title").textContent = look.title;
    byId("password-hint").hidden = !look.passwordHint;
    byId("password").setAttribute("autocomplete", look.autocomplete);
    if (!keepButton) byId("btn-auth").textContent = look.button;
    return look.mode;
  }

  function onInput(event) {
    if (event.isTrusted) touched = true;
  }

  function onClick(event) {
    const button = event.target instanceof Element ? event.target.closest("button") : null;
    if (!button || !button.closest("#auth")) return;
    if (Object.prototype.hasOwnProperty.call(TABS, button.id)) mode = showMode(TABS[button.id]);
    else if (button.type !== "submit") clicked.push(button);
  }

  function onSubmit(event) {
    event.preventDefault();
    if (event.target instanceof Element && event.target.id === "auth-form") submitted = true;
  }

  const listeners = [
    ["pointerdown", onInput],
    ["keydown", onInput],
    ["input", onInput],
    ["click", onClick],
    ["submit", onSubmit],
  ];
  for (const [type, listener] of listeners) document.addEventListener(type, listener, true);

  // The modules' own handlers are bound: nothing more is caught here. Answers
  // the mode the form shows, whether the person has done anything, whether
  // they sent the form, and the other buttons they clicked, in order.
  function takeOver() {
    for (const [type, listener] of listeners) document.removeEventListener(type, listener, true);
    return { mode, touched, submitted, clicked: clicked.splice(0) };
  }

  root.AuthForm = Object.freeze({ showMode, takeOver });
})(this);
