// The native commands, local storage, and what every screen shares: errors,
// toasts, busy buttons, the refresh of the vault and taking it off the screen.

import { ACTION_TOAST_MS, MOBILE_QUERY, TOAST_MS, state } from "./state.js";
import { latestRun } from "./runs.js";
import { $, html, icon, setHtml, trustedMarkup } from "./markup.js";
import {
  closeAccountSheet,
  closeDialog,
  closeRowMenu,
  concealPassphraseBoxes,
  syncScreenAfterRefresh,
  syncScreenChrome,
} from "./chrome.js";
import { hideLockScreen, setAuthMode, showLockScreen } from "./signin.js";
import { loadLockSettings, loadTelemetryChoice, renderGoogleChip } from "./account.js";
import { clearSourceList, renderList, syncSearchClear } from "./list.js";
import { clearReveals, renderDetail } from "./secret.js";
import { closeNewProjectDialog, closeProjectDeleteDialog, forgetProjectIcons, loadProjectIcons } from "./projects.js";
import { closeInviteDialog, fingerprintHtml, forgetAccess, inviteRuns, renderInvites } from "./sharing.js";

const timers = { toast: null };
let notedScreen = null;

// ---------------------------------------------------------------------------
// Local storage

export function remember(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // storage that cannot be used is the same as none
  }
}

export function recall(key) {
  try {
    return window.localStorage.getItem(key) || "";
  } catch {
    return "";
  }
}

// ---------------------------------------------------------------------------
// Commands and what every screen shares

export async function call(command, args) {
  try {
    return await window.__zorvicInvoke(command, args || {});
  } catch (error) {
    if (error && error.code === "vault_locked") showLockScreen();
    throw error;
  }
}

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
  element.textContent = errorText(error);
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

export async function act(command, args, successMessage, button) {
  setError("main-error", "");
  setBusy(button, true);
  let ok = false;
  try {
    await call(command, args);
    ok = true;
  } catch (error) {
    setError("main-error", error);
  }
  if (ok) {
    if (successMessage) toast(successMessage);
    await refresh();
  }
  release(button);
  return ok;
}

function setSyncing(on) {
  const button = $("btn-refresh");
  const list = $("list");
  if (button) {
    button.disabled = on;
    if (on) button.setAttribute("aria-busy", "true");
    else button.removeAttribute("aria-busy");
  }
  if (list) {
    if (on) list.setAttribute("aria-busy", "true");
    else list.removeAttribute("aria-busy");
  }
}

// Refreshes overlap (a save's refresh while the previous one is still on its
// way, the refresh button, the offline banner's retry): only the answers of
// the latest one are drawn, so that an older listing arriving last cannot
// bring back a deleted secret or hide a new one. An older refresh waits for
// the latest, so whoever awaits it sees the vault as it was drawn.
const refreshRuns = latestRun();
let latestRefresh = null;

export function refresh() {
  const pending = refreshOnce(refreshRuns.start());
  latestRefresh = pending;
  return pending;
}

// Locking and signing out take the vault off the screen: answers still on
// their way are not drawn.
export function dropRefreshAnswers() {
  refreshRuns.end();
  latestRefresh = null;
  setSyncing(false);
}

async function refreshOnce(run) {
  setError("main-error", "");
  setSyncing(true);
  const answers = await Promise.allSettled([call("list_secrets"), listInvites(), call("list_projects")]);
  if (!refreshRuns.isCurrent(run)) {
    if (latestRefresh) await latestRefresh;
    return;
  }
  const failed = answers.find((a) => a.status === "rejected");
  if (!failed) {
    const [secrets, invites, projects] = answers.map((a) => a.value);
    state.secrets = Array.isArray(secrets) ? secrets : [];
    state.listed = true;
    state.projects = Array.isArray(projects) ? projects : [];
    state.receivedInvites = Array.isArray(invites) ? invites : [];
    state.syncedAt = new Date();
    showOfflineBanner(false);
    renderList();
    renderInvites();
    if (state.selected !== null && !state.secrets.some((s) => s.id === state.selected)) state.selected = null;
    if (!state.editing && !state.showingProjects) renderDetail();
    syncScreenAfterRefresh();
    loadProjectIcons();
  } else {
    const error = failed.reason;
    const code = error && error.code;
    if (code === "network") {
      showOfflineBanner(true);
    } else if (code !== "vault_locked") {
      setError("main-error", error);
      if (code === "unauthorized") {
        try {
          await logout();
        } catch (e) {
          setError("main-error", e);
        }
      }
    }
  }
  setSyncing(false);
}

// A build without the sharing commands refuses "list_invites" by name; its vault
// is still worth showing, with no invitations.
async function listInvites() {
  try {
    return await call("list_invites");
  } catch (error) {
    if (error === "Command list_invites not found") {
      console.warn("this build cannot list invitations");
      return [];
    }
    throw error;
  }
}

function twoDigitTime(date) {
  return date.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
}

function showOfflineBanner(offline) {
  const banner = $("offline-banner");
  if (!banner) return;
  if (!offline) {
    banner.classList.add("hidden");
    banner.textContent = "";
    return;
  }
  const host = (state.user && Screens.serverHost(state.user.server_url)) || "the server";
  const asOf = state.syncedAt ? twoDigitTime(state.syncedAt) : null;
  const { lead, rest } = Screens.offlineBannerText(host, asOf);
  setHtml(
    banner,
    html`${icon("offline")}<span class="banner-text"><b>${lead}</b>${rest}</span><button type="button" class="btn sm" id="btn-offline-retry">Try again</button>`,
  );
  $("btn-offline-retry").addEventListener("click", () => refresh());
  banner.classList.remove("hidden");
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

export function noteScreen(screen) {
  if (screen === notedScreen) return;
  notedScreen = screen;
  call("record_screen", { screen }).catch(() => console.warn("could not note the screen"));
}

function writeAccountFacts(user) {
  $("who-email").textContent = user.email || "";
  const server = $("who-server");
  server.textContent = Screens.serverHost(user.server_url);
  server.title = user.server_url || "";
  setHtml($("fingerprint"), fingerprintHtml(user.fingerprint));
  $("acct-email").textContent = user.email || "";
  // Whole: a fingerprint is read out to compare keys, and a cut one compares as well as none.
  setHtml($("acct-fp"), fingerprintHtml(user.fingerprint));
  const initials = Screens.initialsFor(user.email);
  $("acct-initial").textContent = initials;
  $("who-seal").textContent = initials;
  // The button's name keeps the words it shows, so that speech input can reach it by them.
  $("btn-account").setAttribute(
    "aria-label",
    `Account and settings, ${$("btn-account").innerText.replace(/\s+/g, " ").trim()}`,
  );
}

function resetVaultState() {
  forgetProjectIcons();
  state.secrets = [];
  state.listed = false;
  state.projects = [];
  state.selected = null;
  state.editing = false;
  state.inviteCount = 0;
  state.showingInvites = false;
  state.showingProjects = false;
  state.projectRow = null;
  state.acceptChallenge = null;
  state.acceptTyped = "";
  state.receivedInvites = [];
  state.view = Screens.ALL_VIEW;
  const filter = $("filter");
  if (filter) filter.value = "";
  syncSearchClear();
  $("app").setAttribute("data-screen", "list");
}

export function showApp(user) {
  state.user = user;
  state.syncedAt = null;
  showOfflineBanner(false);
  writeAccountFacts(user);
  renderGoogleChip();
  $("auth").classList.add("hidden");
  $("app").classList.remove("hidden");
  resetVaultState();
  // The listing is asked for first: drawing the vault's frame the first time
  // takes a while, and the listing's answer is on its way meanwhile.
  refresh();
  renderList();
  renderDetail();
  loadLockSettings();
  noteScreen("vault");
  loadTelemetryChoice();
}

// Closes every dialog, menu and sheet over the vault, without giving focus
// back to what opened them: the vault is leaving the screen (sign-out, lock).
export function closeOverlays() {
  closeRowMenu();
  closeInviteDialog();
  forgetEditorDialog();
  closeProjectDeleteDialog({ restoreFocus: false });
  closeNewProjectDialog({ restoreFocus: false });
  closeDialog($("delete-dialog"));
  closeDialog($("telemetry-dialog"));
  closeAccountSheet({ restoreFocus: false });
}

export function resetToSignedOut() {
  dropRefreshAnswers();
  clearReveals();
  state.user = null;
  state.syncedAt = null;
  showOfflineBanner(false);
  resetVaultState();
  state.invitees = [];
  state.inviteFor = null;
  inviteRuns.end();
  forgetAccess();
  closeOverlays();
  syncScreenChrome();
  for (const id of ["list", "detail", "invites", "invites-banner"]) $(id).textContent = "";
  clearSourceList();
  setError("main-error", "");
  $("app").classList.add("hidden");
  $("auth").classList.remove("hidden");
  noteScreen("sign_in");
  $("auth").classList.remove("server-open");
  hideLockScreen();
  concealPassphraseBoxes();
  // Whoever signs in next is most likely coming back: the form opens on Log in
  // whichever tab the last person used.
  setAuthMode("login");
}

export function forgetEditorDialog() {
  const dialog = $("form-dialog");
  closeDialog(dialog);
  if (dialog) dialog.textContent = "";
  state.formFields = [];
}

export async function logout() {
  await call("logout");
  resetToSignedOut();
  $("password").focus();
}

export function plural(count, one, many) {
  return `${count} ${count === 1 ? one : many || one + "s"}`;
}

export function formatDate(iso) {
  const time = Date.parse(iso);
  if (!Number.isFinite(time)) return "";
  return new Date(time).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

export function hashHue(text) {
  let hue = 0;
  for (const c of String(text)) hue = (hue * 31 + c.codePointAt(0)) % 360;
  return hue;
}

// The letter a name's tile shows: its first character, "?" for a blank name.
export function avatarLetter(name) {
  const trimmed = String(name || "").trim();
  return trimmed ? Array.from(trimmed)[0].toUpperCase() : "?";
}

export function avatar(name, { size = "", broken = false } = {}) {
  const letter = avatarLetter(name);
  const classes = ["avatar", size, broken ? "broken" : ""].filter(Boolean).join(" ");
  return html`<span class="${classes}" aria-hidden="true">${broken ? icon("alert") : letter}</span>`;
}

export async function copyText(text, label) {
  try {
    await navigator.clipboard.writeText(text);
    toast(`${label} copied`);
  } catch (error) {
    setError("main-error", `Could not copy ${label.toLowerCase()}: ${(error && error.message) || error}`);
  }
}

export function firstVisible(...ids) {
  for (const id of ids) {
    const element = $(id);
    if (element && element.getClientRects().length > 0) return element;
  }
  return null;
}

export function isMobile() {
  return MOBILE_QUERY.matches;
}
