// The account sheet and the settings: the account's facts, the Google chip,
// the lock settings, the question about reports, crash reports and the legal
// texts.

import { forgetWithVault, state } from "./state.js";
import { $, setHtml, showBlock, trustedMarkup } from "./markup.js";
import { call } from "./native.js";
import { errorText, setError, toast } from "./feedback.js";
import { closeDialog, lockScreenIsUp, noteScreen, openDialog } from "./chrome.js";

// Neither the sheet nor the question about reports stays over a vault that
// has left the screen.
forgetWithVault(() => {
  closeDialog($("telemetry-dialog"));
  closeAccountSheet({ restoreFocus: false });
});

// ---------------------------------------------------------------------------
// The account sheet

// Everything of the vault area but the sheet, its backdrop and arrow, and
// the account button, which stays live to close the sheet again: each look
// puts the button in another part (the source list, the list column, the
// title bar), so what goes inert is every part beside the button's way up
// to the vault area. Nothing under the sheet can take the focus.
let madeInert = [];

function behindSheet() {
  const app = $("app");
  const keep = new Set([$("account-tools"), $("account-backdrop"), $("btn-account")]);
  const behind = [];
  const around = (parent) => {
    for (const child of parent.children) {
      if (keep.has(child) || child.inert) continue;
      if (child.contains($("btn-account"))) around(child);
      else behind.push(child);
    }
  };
  around(app);
  return behind;
}

export function accountSheetOpen() {
  return $("app").classList.contains("account-open");
}

export function openAccountSheet() {
  noteScreen("account");
  madeInert = behindSheet();
  for (const element of madeInert) element.inert = true;
  $("app").classList.add("account-open");
  $("btn-account").setAttribute("aria-expanded", "true");
  const sheet = $("account-tools");
  sheet.setAttribute("role", "dialog");
  sheet.setAttribute("aria-modal", "true");
  sheet.setAttribute("aria-label", "Account and settings");
  $("btn-fingerprint").focus();
  refreshAccountFacts();
}

export function closeAccountSheet({ restoreFocus = true } = {}) {
  if (!accountSheetOpen()) return;
  for (const element of madeInert) element.inert = false;
  madeInert = [];
  $("app").classList.remove("account-open");
  $("btn-account").setAttribute("aria-expanded", "false");
  const sheet = $("account-tools");
  sheet.removeAttribute("role");
  sheet.removeAttribute("aria-modal");
  sheet.removeAttribute("aria-label");
  if (restoreFocus) $("btn-account").focus();
}

// ---------------------------------------------------------------------------
// The account's facts and the settings

export async function refreshAccountFacts() {
  try {
    state.user = await call("refresh_account");
    renderGoogleChip();
  } catch {
    console.warn("could not refresh the account panel");
    return;
  }
  try {
    state.capabilities = await call("capabilities", { serverUrl: state.user.server_url });
    renderGoogleChip();
  } catch {
    console.warn("could not re-read what the server offers");
  }
}

export function renderGoogleChip() {
  const chip = $("btn-link-google");
  if (!chip) return;
  const user = state.user;
  const show = !!(state.capabilities && state.capabilities.google_sign_in && user && user.password_login !== false);
  chip.hidden = !show;
  chip.classList.toggle("hidden", !show);
  const linked = (user && user.google_email) || null;
  $("google-link-state").textContent = linked || "Link";
  chip.title = linked
    ? `${linked} can sign in to this account. Click to review or remove it.`
    : "Use your Google account to sign in to this server next time. Your passphrase is still what unlocks the vault.";
}

export async function loadLockSettings() {
  try {
    showLockSettings(await call("lock_settings"));
  } catch {
    console.warn("could not read the lock settings");
  }
}

function showLockSettings(settings) {
  const select = $("lock-after");
  const secs = settings ? settings.idle_timeout_secs : null;
  const value = secs == null ? "" : String(secs);
  if (!Array.from(select.options).some((o) => o.value === value)) {
    const option = document.createElement("option");
    option.value = value;
    option.textContent = `${value} seconds`;
    select.insertBefore(option, select.firstChild);
  }
  select.value = value;
  $("lock-when-away").checked = !!(settings && settings.lock_on_blur === true);
}

export async function saveLockSettings() {
  const chosen = $("lock-after").value;
  const settings = {
    idle_timeout_secs: chosen === "" ? null : Number(chosen),
    lock_on_blur: $("lock-when-away").checked,
  };
  try {
    showLockSettings(await call("set_lock_settings", { settings }));
  } catch (error) {
    toast(`Your lock setting was not saved. ${errorText(error)}`);
    loadLockSettings();
  }
}

export async function loadTelemetryChoice() {
  let choice;
  try {
    choice = await call("telemetry_choice");
  } catch {
    console.warn("could not read the choice about reports");
    return;
  }
  $("share-reports").checked = !!(choice && choice.enabled);
  const vaultOnScreen = !lockScreenIsUp() && !$("app").classList.contains("hidden");
  if (choice && choice.asked === false && vaultOnScreen) openDialog($("telemetry-dialog"));
}

export async function answerTelemetry(enabled) {
  setError("telemetry-error", "");
  try {
    await call("set_telemetry", { enabled });
  } catch (error) {
    setError("telemetry-error", error);
    setError("main-error", error);
    return false;
  }
  $("share-reports").checked = enabled;
  closeDialog($("telemetry-dialog"));
  return true;
}

export function reportCrash(stack) {
  const frames = Screens.crashFrames(stack);
  if (frames.length === 0) return;
  call("record_crash", { kind: "javascript", frames }).catch(() => console.warn("could not keep a crash report"));
}

export function showLegal(which) {
  if (!Object.prototype.hasOwnProperty.call(Legal, which)) {
    throw new Error("no legal document named " + JSON.stringify(which));
  }
  const doc = Legal[which];
  $("legal-title").textContent = doc.title;
  const body = $("legal-body");
  // Generated from the operator's own documents, every value escaped there.
  setHtml(body, trustedMarkup(doc.html));
  body.scrollTop = 0;
  showBlock("legal-draft", !!doc.draft);
  $("tab-terms").setAttribute("aria-pressed", which === "terms" ? "true" : "false");
  $("tab-privacy").setAttribute("aria-pressed", which === "privacy" ? "true" : "false");
  openDialog($("legal-dialog"));
  body.focus();
}
