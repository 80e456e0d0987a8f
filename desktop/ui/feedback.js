// What the page tells the person: a failure on an error line, toasts, the
// lasting warning above the sign-in form, busy buttons, the throttling
// sentence, a field's own error, and copying what is not secret.

import { ACTION_TOAST_MS, TOAST_MS } from "./state.js";
import { $, html, icon, setHtml, trustedMarkup } from "./markup.js";

const timers = { toast: null };

export function errorText(error) {
  if (error == null) return "";
  if (typeof error === "object" && typeof error.message === "string") {
    const message = error.message;
    if (typeof error.code === "string" && /^[a-z]+(\s|$)/.test(message)) {
      return message.charAt(0).toUpperCase() + message.slice(1);
    }
    return message;
  }
  return String(error);
}

export function setError(id, error) {
  const element = $(id);
  if (!element) return;
  element.classList.remove("unsure");
  element.textContent = errorText(error);
}

// A change whose request reached the server and whose answer was lost on the
// way back: the server may have made it. Saying "failed" sends the person to
// do it again (a second secret, a delete reported as failed that was done), so
// such an answer is never shown as a failure.
const MAY_HAVE_GONE_THROUGH = new Set(["unconfirmed", "changed_but_unconfirmed", "changed_but_unknown"]);

export function mayHaveGoneThrough(error) {
  return !!error && typeof error === "object" && MAY_HAVE_GONE_THROUGH.has(error.code);
}

// What the person is told about such a change, `done` being what it did
// ("saved", "deleted", ...), and whether the vault on screen was read again
// since.
export function unsureText(done, refreshed) {
  const lead = `It may have been ${done}: the server's answer was lost on the way back.`;
  return refreshed
    ? `${lead} Your vault has been refreshed to show what the server holds.`
    : `${lead} Refresh to see what the server holds before you try again.`;
}

// Writes a sentence that is no failure on an error line, in the line's plain
// colours; the next setError on the line takes it away.
export function setUnsure(id, text) {
  const element = $(id);
  if (!element) return;
  element.textContent = text;
  element.classList.add("unsure");
}

export function toast(message, action = null) {
  const element = $("toast");
  if (!element) return;
  setHtml(element, html`${icon("check")}<span class="toast-text">${message}</span>`);
  element.classList.toggle("has-action", !!action);
  if (action) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "toast-action";
    button.textContent = action.label;
    button.addEventListener("click", async () => {
      hideToast();
      try {
        await action.run();
      } catch (error) {
        setError("main-error", error);
      }
    });
    element.appendChild(button);
  }
  element.classList.add("show");
  clearTimeout(timers.toast);
  timers.toast = setTimeout(hideToast, action ? ACTION_TOAST_MS : TOAST_MS);
}

function hideToast() {
  const element = $("toast");
  clearTimeout(timers.toast);
  timers.toast = null;
  if (!element) return;
  element.classList.remove("show", "has-action");
  const button = element.querySelector(".toast-action");
  if (button) button.remove();
}

export function showStartupWarning(text) {
  const anchor = $("auth-error");
  if (!anchor || !anchor.parentNode) return;
  const banner = document.createElement("div");
  banner.className = "notice danger startup-warning";
  banner.setAttribute("role", "alert");
  setHtml(banner, html`${icon("alert")}<span>${text}</span><button type="button" class="btn">Dismiss</button>`);
  banner.querySelector("button").addEventListener("click", () => banner.remove());
  anchor.parentNode.insertBefore(banner, anchor);
}

export function setBusy(button, busy, label) {
  if (!button) return;
  if (busy) {
    button.setAttribute("data-idle", button.innerHTML);
    button.disabled = true;
    button.setAttribute("aria-busy", "true");
    if (label) button.textContent = label;
  } else {
    const idle = button.getAttribute("data-idle");
    // The saved markup is the button's own, read back from the document.
    if (idle !== null) setHtml(button, trustedMarkup(idle));
    button.removeAttribute("data-idle");
    button.disabled = false;
    button.removeAttribute("aria-busy");
  }
}

export function release(button) {
  if (button && button.isConnected) setBusy(button, false);
}

function retryWhen(error) {
  const wait = Number(error && error.retry_after_secs);
  if (!Number.isFinite(wait) || !(wait > 0) || error.retry_after_secs === null) return "later";
  const n = Math.ceil(wait);
  return `in ${n} ${n === 1 ? "second" : "seconds"}`;
}

export function retryLater(error) {
  return `Nothing was changed. The server is limiting how often this can be asked — try again ${retryWhen(error)}.`;
}

export function showFieldError(inputId, message) {
  const input = $(inputId);
  const field = input && input.closest(".field");
  if (!field) return;
  const old = $(`${inputId}-error`);
  if (old) old.remove();
  field.classList.toggle("has-error", !!message);
  if (!message) {
    input.removeAttribute("aria-invalid");
    input.removeAttribute("aria-describedby");
    return;
  }
  input.setAttribute("aria-invalid", "true");
  input.setAttribute("aria-describedby", `${inputId}-error`);
  const paragraph = document.createElement("p");
  paragraph.className = "field-error";
  paragraph.id = `${inputId}-error`;
  setHtml(paragraph, html`${icon("alert")}<span>${message}</span>`);
  const row = input.closest(".input-row");
  (row && field.contains(row) && row.querySelector("[data-toggles], .icon-btn") ? row : input).after(paragraph);
}

export async function copyText(text, label) {
  try {
    await navigator.clipboard.writeText(text);
    toast(`${label} copied`);
  } catch (error) {
    setError("main-error", `Could not copy ${label.toLowerCase()}: ${(error && error.message) || error}`);
  }
}
