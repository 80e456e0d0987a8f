// The open vault: its refresh, the offline banner, the generic action, the
// import file waiting on the native side, and taking the vault off the
// screen.

import { forgetVault, forgetWithVault, state } from "./state.js";
import { latestRun } from "./runs.js";
import { $, html, icon, setHtml } from "./markup.js";
import { call } from "./native.js";
import { errorText, mayHaveGoneThrough, release, setBusy, setError, setUnsure, toast, unsureText } from "./feedback.js";

// What a refresh does with a listing, and with a session it finds gone: the
// screens that draw the one and the sign-out that answers the other are far
// above this module, and app.js hands them over at start-up.
const unwired = (what) => () => {
  throw new Error(`a refresh reached ${what} before app.js wired it`);
};
let drawListing = unwired("the drawing of a listing");
let sessionExpired = unwired("the sign-out of an expired session");

export function whenVaultListed(draw) {
  drawListing = draw;
}

export function whenSessionExpired(signOut) {
  sessionExpired = signOut;
}

// Answers still on their way are not drawn once the vault has left the
// screen, the offline banner goes with it, and a file waiting to be imported
// is let go.
forgetWithVault(() => {
  vaultVisit += 1;
  dropRefreshAnswers();
  showOfflineBanner(false);
  forgetWaitingImport();
  showImportStop(null);
});

// Which stay of a vault on the screen is current: raised whenever it leaves.
let vaultVisit = 0;

// The vault leaves the screen (a lock, a sign-out): everything the page keeps
// of it is forgotten, and the sign-in area takes the window. The lock screen
// and the sign-in form (signin.js) draw themselves over it.
export function takeVaultOffScreen() {
  forgetVault();
  setError("main-error", "");
  $("app").classList.add("hidden");
  $("auth").classList.remove("hidden");
}

// ---------------------------------------------------------------------------
// The refresh and the generic action

// `done` says what the command does, for an answer lost on the way back ("moved").
export async function act(command, args, successMessage, button, done = "changed") {
  setError("main-error", "");
  setBusy(button, true);
  let ok = false;
  try {
    await call(command, args);
    ok = true;
  } catch (error) {
    if (!(await settleUnsure(error, "main-error", done))) setError("main-error", error);
  }
  if (ok) {
    if (successMessage) toast(successMessage);
    await refresh();
  }
  release(button);
  return ok;
}

// A change whose answer was lost on the way back (mayHaveGoneThrough): the
// vault is read again, so that the screen shows what the server holds, and the
// line `lineId` says that the change may have been made. Answers whether the
// failure was one of those; any other is left to the caller.
export async function settleUnsure(error, lineId, done) {
  if (!mayHaveGoneThrough(error)) return false;
  const visit = vaultVisit;
  const before = state.syncedAt;
  await refresh();
  if (visit === vaultVisit) setUnsure(lineId, unsureText(done, state.syncedAt !== before));
  return true;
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

function dropRefreshAnswers() {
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
    drawListing();
  } else {
    const error = failed.reason;
    const code = error && error.code;
    if (code === "network") {
      showOfflineBanner(true);
    } else if (code !== "vault_locked") {
      setError("main-error", error);
      if (code === "unauthorized") {
        try {
          await sessionExpired();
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

// ---------------------------------------------------------------------------
// The waiting import and late answers
//
// A file read for import is held on the native side, every password in it,
// from the moment it is chosen until it is imported or let go: whatever takes
// the detail pane over lets it go. An answer that can take seconds is drawn
// only while the visit to the screen that asked (a value of state.toolRun) is
// still current.

export function forgetWaitingImport() {
  state.toolRun += 1;
  // Whatever took the pane over, a stopped import is still told above it.
  drawImportStop();
  if (state.importWaiting) {
    state.importWaiting = false;
    cancelWaitingImport(state.importToken);
    state.importToken = null;
  }
}

// Never awaited: leaving a screen does not wait on the native side. A vault
// that locked or signed out meanwhile took what was read with it.
export function cancelWaitingImport(token) {
  call("cancel_import", { token }).catch((error) => {
    const code = error && error.code;
    if (code !== "vault_locked" && code !== "signed-out") toast(errorText(error));
  });
}

export function stillOn(visit) {
  return state.toolRun === visit;
}

// ---------------------------------------------------------------------------
// A stopped import
//
// An import that stopped says why until the person dismisses it: on its result
// screen, and above whatever takes the pane afterwards (the import screen
// again among them), since a long import is often left to run and its toast is
// gone by the time the person comes back. It goes with the vault.

let importStop = null;

// `text`: the stop in a sentence, or null to take it away; `shownNow`: the
// result screen on show says it already, so the note waits until the pane is
// taken over.
export function showImportStop(text, { shownNow = false } = {}) {
  importStop = text;
  const note = $("import-stop");
  if (!note) return;
  note.hidden = true;
  note.textContent = "";
  if (text !== null && !shownNow) drawImportStop();
}

function drawImportStop() {
  const note = $("import-stop");
  if (!note || importStop === null || !note.hidden) return;
  setHtml(
    note,
    html`<div class="notice danger">${icon("alert")}<span>${importStop}</span><button type="button" class="btn sm" id="btn-import-stop-dismiss">Dismiss</button></div>`,
  );
  $("btn-import-stop-dismiss").addEventListener("click", () => showImportStop(null));
  note.hidden = false;
}
