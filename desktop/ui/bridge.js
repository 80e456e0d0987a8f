// The native commands and what the vault's screens share: the generic
// action, the refresh of the vault with its offline banner, the screen notes,
// opening the vault and taking it off the screen.

import { state } from "./state.js";
import { latestRun } from "./runs.js";
import { $, html, icon, setHtml } from "./markup.js";
import { release, setBusy, setError, toast } from "./feedback.js";
import {
  closeAccountSheet,
  closeDialog,
  closeRowMenu,
  concealPassphraseBoxes,
  syncScreenAfterRefresh,
  syncScreenChrome,
} from "./chrome.js";
import { loadLockSettings, loadTelemetryChoice, renderGoogleChip } from "./account.js";
import { clearSourceList, renderList, syncSearchClear } from "./list.js";
import { closeInviteDialog, fingerprintHtml, forgetAccess, inviteRuns, renderInvites } from "./sharing.js";
import { clearReveals, renderDetail } from "./secret.js";
import { closeNewProjectDialog, closeProjectDeleteDialog, forgetProjectIcons, loadProjectIcons } from "./projects.js";
import { hideLockScreen, setAuthMode, showLockScreen } from "./signin.js";

let notedScreen = null;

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
