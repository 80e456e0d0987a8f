// The page's behaviour: draws the signed-out, locked and vault screens from the
// native side's answers and sends every action to it as a named command. It
// holds no keys and does no cryptography; every check it makes for the
// person's sake is made again on the native side or by the server.
//
// Markup is only ever built with the `html` tag below, which passes every
// interpolated value through Screens.esc, and only ever written through
// `unwrapMarkup`, which refuses anything the tag did not build.
"use strict";

// ---------------------------------------------------------------------------
// Constants

const DEFAULT_SERVER_BUILT_IN = "https://vault.zorvic.app";
// The address every sign-in goes to. The native side pins sign-in to its own
// built-in address and reports it through "ui_constants"; the page follows it.
let DEFAULT_SERVER = DEFAULT_SERVER_BUILT_IN;
const ALLOW_CUSTOM_SERVER = false;
const REVEAL_HIDE_AFTER_MS = 30000;
const TOAST_MS = 2200;
const ACTION_TOAST_MS = 10000;
const IDLE_POLL_MS = 15000;
const THEME_KEY = "theme";
const THEME_CHOICES = ["system", "light", "dark"];
const MOBILE_QUERY = window.matchMedia("(max-width: 720px)");
const PLATFORM = document.documentElement.getAttribute("data-platform") || "linux";
const NEW_SECRET_SHORTCUT = Screens.shortcutLabel(PLATFORM, "N");
const SEARCH_SHORTCUT = Screens.shortcutLabel(PLATFORM, "K");
const SAFE_AREA_SIDES = ["top", "right", "bottom", "left"];
const NO_PROJECT = "";
const NEW_PROJECT = "new";

const TOKEN_REQUIRED_HINT =
  "This server only creates accounts for people who have its token. Whoever invited you can give you one.";
const TOKEN_OPTIONAL_HINT = "Only needed if the server was set up to ask for one.";
const TOKEN_MISSING_ERROR = "Paste the registration token for this server. Ask whoever invited you for it.";
const GOOGLE_LINK_NOTE =
  "Sign in to this server with your Google account next time. Your passphrase is still what unlocks the vault — Google only proves who you are.";
const SIGN_OUT_OTHERS_NOTE =
  "This is the thing to do first if you think someone else is signed in as you. Nothing they can do stops it — and because you stay signed in here, you can go straight on to remove a Google sign-in they added, before they have time to come back.";
const PROJECT_NAME_DISCLOSURE =
  "The project name is stored unencrypted, like the secret's name, and is not shared with anyone you share this secret with unless you say so.";
const EXTRA_FIELDS_DISCLOSURE =
  "A PIN, a recovery code, an account number. Hide masks a value and clears it from the clipboard, like the password.";

const UI = {
  minPasswordLength: 12,
  maxMessageLength: 1000,
  generatedPasswordLength: 20,
  maxCustomFields: 20,
  maxLabelLength: 100,
  maxFieldLength: 4096,
  maxProjectNameLength: 100,
};
const UI_CONSTANT_KEYS = {
  minPasswordLength: "min_password_length",
  maxMessageLength: "max_message_length",
  generatedPasswordLength: "generated_password_length",
  maxCustomFields: "max_custom_fields",
  maxLabelLength: "max_label_length",
  maxFieldLength: "max_field_length",
  maxProjectNameLength: "max_project_name_length",
};

const state = {
  secrets: [],
  projects: [],
  selected: null,
  editing: false,
  editTitle: "",
  authMode: "login",
  // The first listing since the vault opened has answered.
  listed: false,
  inviteCount: 0,
  formFields: [],
  view: Screens.ALL_VIEW,
  showingProjects: false,
  importWaiting: false,
  importToken: null,
  exportReady: null,
  toolRun: 0,
  projectRow: null,
  showingInvites: false,
  inviteFor: null,
  receivedInvites: [],
  acceptChallenge: null,
  acceptTyped: "",
  invitees: [],
  caughtSeen: new Set(),
  inviteSession: 0,
  capabilities: null,
  capabilitiesFor: null,
  google: null,
  user: null,
  tokenFieldOpen: false,
  incompatible: null,
};

const timers = { toast: null };
let notedScreen = null;
let signInWaitTimer = null;
let sharedWith = { members: [], invites: [] };
let rowMenu = null;
const reveals = new Map();
// One run of the editor: what the form made on the server while it was open.
let editorRun = null;

// ---------------------------------------------------------------------------
// Markup

class Markup {
  constructor(text) {
    this.text = text;
  }
  toString() {
    return this.text;
  }
}

const esc = Screens.esc;

function markupOf(value) {
  if (value instanceof Markup) return value.text;
  if (Array.isArray(value)) return value.map(markupOf).join("");
  if (value === null || value === undefined || value === false) return "";
  return esc(value);
}

// The one way markup is built: every value goes through Screens.esc unless it
// is markup this tag built already.
function html(strings, ...values) {
  let out = strings[0];
  for (let i = 0; i < values.length; i++) out += markupOf(values[i]) + strings[i + 1];
  return new Markup(out);
}

// Markup written by the page's own builders elsewhere (Screens' list groups,
// the generated legal texts), which escape what they put in themselves.
function trustedMarkup(text) {
  return new Markup(String(text));
}

function unwrapMarkup(markup) {
  if (!(markup instanceof Markup)) throw new TypeError("markup must be built with html``");
  return markup.text;
}

function setHtml(element, markup) {
  if (element) element.innerHTML = unwrapMarkup(markup);
}

const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------------------
// Icons

const ICONS = {
  lock: '<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  copy: '<rect x="9" y="9" width="11" height="11" rx="2"/><path d="M5 15V6a2 2 0 0 1 2-2h9"/>',
  eye: '<path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>',
  eyeOff:
    '<path d="M3 3l18 18"/><path d="M10.6 6.1A9.8 9.8 0 0 1 12 6c6.5 0 10 6 10 6a17 17 0 0 1-3.2 3.9"/><path d="M6.6 6.6A17 17 0 0 0 2 12s3.5 6 10 6a9.6 9.6 0 0 0 4.4-1"/><path d="M9.9 9.9a3 3 0 0 0 4.2 4.2"/>',
  edit: '<path d="M4 20h4L19 9l-4-4L4 16v4z"/><path d="M14 6l4 4"/>',
  trash: '<path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3"/>',
  users:
    '<circle cx="9" cy="8" r="3.5"/><path d="M2.5 20a6.5 6.5 0 0 1 13 0"/><path d="M16 4.5a3.5 3.5 0 0 1 0 7M18 14a6.5 6.5 0 0 1 3.5 6"/>',
  user: '<circle cx="12" cy="8" r="4"/><path d="M4 21a8 8 0 0 1 16 0"/>',
  key: '<circle cx="8" cy="15" r="4"/><path d="M11 12l9-9M17 6l3 3M15 8l2 2"/>',
  check: '<path d="M5 12.5l4.5 4.5L19 7"/>',
  alert: '<path d="M12 3l10 18H2L12 3z"/><path d="M12 10v5M12 18h.01"/>',
  wand: '<path d="M4 20L15 9M13 4v3M18 9h3M16.5 5.5l2-2M11.5 7.5L9.5 5.5"/><path d="M19 14v3M17.5 15.5h3"/>',
  note: '<path d="M6 3h9l4 4v14H6z"/><path d="M14 3v5h5M9 13h7M9 17h5"/>',
  folder: '<path d="M3 6a2 2 0 0 1 2-2h4l2 3h8a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>',
  inbox: '<path d="M3 13l3-8h12l3 8v6H3z"/><path d="M3 13h5l1 3h6l1-3h5"/>',
  clock: '<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 3"/>',
  globe: '<circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18"/>',
  info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v6M12 7.5h.01"/>',
  chevronRight: '<path d="M9 5l7 7-7 7"/>',
  more: '<path d="M12 5h.01M12 12h.01M12 19h.01"/>',
  moreH: '<path d="M5 12h.01M12 12h.01M19 12h.01"/>',
  close: '<path d="M6 6l12 12M18 6L6 18"/>',
  download: '<path d="M12 4v11M7 10l5 5 5-5M5 20h14"/>',
  upload: '<path d="M12 20V9M7 14l5-5 5 5M5 4h14"/>',
  share: '<circle cx="9" cy="8" r="4"/><path d="M2 21a7 7 0 0 1 13 0M19 8v6M16 11h6"/>',
  external: '<path d="M14 4h6v6M20 4l-9 9"/><path d="M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"/>',
  offline: '<path d="M3 3l18 18"/><path d="M8.5 16.5a5 5 0 0 1 7 0M5 13a10 10 0 0 1 5-2.8M19 13a10 10 0 0 0-2.5-1.9M2 9.5a15 15 0 0 1 4-2.6M22 9.5A15 15 0 0 0 11 5.1M12 20h.01"/>',
  vault:
    '<rect x="3" y="4" width="18" height="16" rx="2"/><circle cx="12" cy="12" r="4"/><path d="M12 8v1M12 15v1M8 12h1M15 12h1M6 20v1.5M18 20v1.5"/>',
};

function icon(name) {
  const drawing = ICONS[name];
  if (drawing === undefined) throw new TypeError("no icon named " + JSON.stringify(name));
  return trustedMarkup(
    `<svg class="ic" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" ` +
      `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${drawing}</svg>`,
  );
}

// ---------------------------------------------------------------------------
// Local storage

function remember(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // storage that cannot be used is the same as none
  }
}

function recall(key) {
  try {
    return window.localStorage.getItem(key) || "";
  } catch {
    return "";
  }
}

// ---------------------------------------------------------------------------
// Commands and what every screen shares

async function call(command, args) {
  try {
    return await window.__zorvicInvoke(command, args || {});
  } catch (error) {
    if (error && error.code === "vault_locked") showLockScreen();
    throw error;
  }
}

function errorText(error) {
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

function setError(id, error) {
  const element = $(id);
  if (!element) return;
  element.textContent = errorText(error);
}

function toast(message, action = null) {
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

function showStartupWarning(text) {
  const anchor = $("auth-error");
  if (!anchor || !anchor.parentNode) return;
  const banner = document.createElement("div");
  banner.className = "notice danger startup-warning";
  banner.setAttribute("role", "alert");
  setHtml(banner, html`${icon("alert")}<span>${text}</span><button type="button" class="btn">Dismiss</button>`);
  banner.querySelector("button").addEventListener("click", () => banner.remove());
  anchor.parentNode.insertBefore(banner, anchor);
}

function setBusy(button, busy, label) {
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

function release(button) {
  if (button && button.isConnected) setBusy(button, false);
}

async function act(command, args, successMessage, button) {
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
let refreshRun = 0;
let latestRefresh = null;

function refresh() {
  refreshRun += 1;
  const pending = refreshOnce(refreshRun);
  latestRefresh = pending;
  return pending;
}

// Locking and signing out take the vault off the screen: answers still on
// their way are not drawn.
function dropRefreshAnswers() {
  refreshRun += 1;
  latestRefresh = null;
  setSyncing(false);
}

async function refreshOnce(run) {
  setError("main-error", "");
  setSyncing(true);
  const answers = await Promise.allSettled([call("list_secrets"), listInvites(), call("list_projects")]);
  if (run !== refreshRun) {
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

function retryLater(error) {
  return `Nothing was changed. The server is limiting how often this can be asked — try again ${retryWhen(error)}.`;
}

function noteScreen(screen) {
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

function showApp(user) {
  state.user = user;
  state.syncedAt = null;
  showOfflineBanner(false);
  writeAccountFacts(user);
  renderGoogleChip();
  $("auth").classList.add("hidden");
  $("app").classList.remove("hidden");
  resetVaultState();
  renderList();
  renderDetail();
  refresh();
  loadLockSettings();
  noteScreen("vault");
  loadTelemetryChoice();
}

function resetToSignedOut() {
  dropRefreshAnswers();
  clearReveals();
  state.user = null;
  state.syncedAt = null;
  showOfflineBanner(false);
  resetVaultState();
  state.invitees = [];
  state.inviteFor = null;
  state.inviteSession = 0;
  closeRowMenu();
  sharedWith = emptyAccess();
  closeInviteDialog();
  forgetEditorDialog();
  closeProjectDeleteDialog({ restoreFocus: false });
  closeNewProjectDialog({ restoreFocus: false });
  closeDialog($("delete-dialog"));
  closeDialog($("telemetry-dialog"));
  syncScreenChrome();
  for (const id of ["list", "detail", "invites", "invites-banner"]) $(id).textContent = "";
  clearSourceList();
  closeAccountSheet({ restoreFocus: false });
  setError("main-error", "");
  $("app").classList.add("hidden");
  $("auth").classList.remove("hidden");
  noteScreen("sign_in");
  $("auth").classList.remove("server-open");
  hideLockScreen();
  // Whoever signs in next is most likely coming back: the form opens on Log in
  // whichever tab the last person used.
  setAuthMode("login");
}

function forgetEditorDialog() {
  const dialog = $("form-dialog");
  closeDialog(dialog);
  if (dialog) dialog.textContent = "";
  state.formFields = [];
}

async function logout() {
  await call("logout");
  resetToSignedOut();
  $("password").focus();
}

function plural(count, one, many) {
  return `${count} ${count === 1 ? one : many || one + "s"}`;
}

function formatDate(iso) {
  const time = Date.parse(iso);
  if (!Number.isFinite(time)) return "";
  return new Date(time).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

function hashHue(text) {
  let hue = 0;
  for (const c of String(text)) hue = (hue * 31 + c.codePointAt(0)) % 360;
  return hue;
}

// The letter a name's tile shows: its first character, "?" for a blank name.
function avatarLetter(name) {
  const trimmed = String(name || "").trim();
  return trimmed ? Array.from(trimmed)[0].toUpperCase() : "?";
}

function avatar(name, { size = "", broken = false } = {}) {
  const letter = avatarLetter(name);
  const classes = ["avatar", size, broken ? "broken" : ""].filter(Boolean).join(" ");
  return html`<span class="${classes}" aria-hidden="true">${broken ? icon("alert") : letter}</span>`;
}

async function copyText(text, label) {
  try {
    await navigator.clipboard.writeText(text);
    toast(`${label} copied`);
  } catch (error) {
    setError("main-error", `Could not copy ${label.toLowerCase()}: ${(error && error.message) || error}`);
  }
}

function firstVisible(...ids) {
  for (const id of ids) {
    const element = $(id);
    if (element && element.getClientRects().length > 0) return element;
  }
  return null;
}

function isMobile() {
  return MOBILE_QUERY.matches;
}

// ---------------------------------------------------------------------------
// Page chrome: dialogs, disclosures, passphrase boxes, menus, phone screens,
// the account sheet, control placement, theme and insets

function openDialog(dialog) {
  if (dialog && !dialog.open) dialog.showModal();
}

function closeDialog(dialog) {
  if (dialog && dialog.open) dialog.close();
}

function infoButtonHtml(controls, text) {
  return html`<button type="button" class="info-btn" data-info-for="${controls}" aria-controls="${controls}" aria-expanded="false" aria-label="What this means" title="${text}">${icon("info")}</button>`;
}

function toggleDisclosure(button, panel) {
  const open = panel.classList.toggle("hidden") === false;
  button.setAttribute("aria-expanded", open ? "true" : "false");
  return open;
}

function focusInForm(element) {
  if (!element) return;
  const fold = $("more-details");
  if (fold && fold.contains(element) && fold.classList.contains("hidden")) {
    const button = $("btn-more-details");
    if (button) toggleDisclosure(button, fold);
  }
  element.focus();
}

function secretInputHtml(id, autocomplete, describedBy) {
  return html`<div class="input-row"><input type="password" id="${id}" autocomplete="${autocomplete}" spellcheck="false"${
    describedBy ? html` aria-describedby="${describedBy}"` : ""
  }><button type="button" class="icon-btn bordered" data-toggles="${id}" aria-label="Show password" title="Show password" aria-pressed="false">${icon("eye")}</button></div>`;
}

function wireSecretInputs(root) {
  for (const button of root.querySelectorAll("[data-toggles]")) {
    button.addEventListener("click", () => togglePasswordInput($(button.getAttribute("data-toggles")), button));
  }
}

function togglePasswordInput(input, button) {
  if (!input || !button) return;
  const show = input.type === "password";
  input.type = show ? "text" : "password";
  setHtml(button, html`${icon(show ? "eyeOff" : "eye")}`);
  button.setAttribute("aria-pressed", show ? "true" : "false");
  const words = show ? "Hide password" : "Show password";
  button.setAttribute("aria-label", words);
  button.title = words;
}

// Row menus

function rowMenuItems() {
  return rowMenu ? Array.from(rowMenu.menu.querySelectorAll(".row-menu-item")) : [];
}

function openRowMenu(button, items) {
  if (rowMenu && rowMenu.button === button) {
    closeRowMenu({ restoreFocus: true });
    return;
  }
  closeRowMenu();
  const menu = document.createElement("div");
  menu.className = "row-menu";
  menu.setAttribute("role", "menu");
  menu.setAttribute("aria-label", button.getAttribute("aria-label") || "Options");
  const itemHtml = (item, i) => {
    const checkable = item.checked !== undefined;
    return html`<button type="button" class="row-menu-item${item.danger ? " danger" : ""}" tabindex="-1" role="${
      checkable ? "menuitemcheckbox" : "menuitem"
    }"${checkable ? html` aria-checked="${item.checked ? "true" : "false"}"` : ""} data-index="${i}">${icon(
      item.icon,
    )}<span class="row-menu-label">${item.label}</span>${
      checkable && item.checked ? html`<span class="row-menu-tick">${icon("check")}</span>` : ""
    }</button>`;
  };
  setHtml(menu, html`${items.map(itemHtml)}`);
  document.body.appendChild(menu);
  rowMenu = { menu, button };
  button.setAttribute("aria-expanded", "true");
  placeRowMenu(menu, button);
  menu.addEventListener("keydown", (event) => menuKeydown(event, rowMenuItems(), () => closeRowMenu({ restoreFocus: true })));
  for (const element of menu.querySelectorAll(".row-menu-item")) {
    element.addEventListener("click", () => {
      const item = items[Number(element.getAttribute("data-index"))];
      closeRowMenu({ restoreFocus: true });
      item.run();
    });
  }
  const first = menu.querySelector(".row-menu-item");
  if (first) first.focus({ preventScroll: true });
}

function placeRowMenu(menu, button) {
  const margin = 8;
  const box = button.getBoundingClientRect();
  const height = menu.offsetHeight;
  const width = menu.offsetWidth;
  let top = box.bottom + 4;
  if (height > window.innerHeight - box.bottom - margin) top = Math.max(margin, box.top - 4 - height);
  let left = box.right - width;
  left = Math.max(left, margin);
  left = Math.min(left, window.innerWidth - width - margin);
  left = Math.max(left, margin);
  menu.style.top = `${Math.round(top)}px`;
  menu.style.left = `${Math.round(left)}px`;
}

function closeRowMenu({ restoreFocus = false } = {}) {
  if (!rowMenu) return;
  const { menu, button } = rowMenu;
  rowMenu = null;
  menu.remove();
  button.setAttribute("aria-expanded", "false");
  if (restoreFocus && button.isConnected) button.focus();
}

function menuKeydown(event, items, close) {
  const at = items.indexOf(document.activeElement);
  let next;
  if (event.key === "ArrowDown") next = at < 0 || at === items.length - 1 ? 0 : at + 1;
  else if (event.key === "ArrowUp") next = at <= 0 ? items.length - 1 : at - 1;
  else if (event.key === "Home") next = 0;
  else if (event.key === "End") next = items.length - 1;
  else if (event.key === "Escape") {
    event.preventDefault();
    event.stopPropagation();
    close();
    return;
  } else if (event.key === "Tab") {
    if (rowMenu && rowMenu.menu.contains(event.target)) closeRowMenu();
    else closeBarMenu();
    return;
  } else return;
  event.preventDefault();
  if (items[next]) items[next].focus();
}

// The top bar's menu and actions

function barMenuItems() {
  return Array.from($("bar-menu").querySelectorAll('[role="menuitem"], button'));
}

function openBarMenu() {
  $("bar-menu").hidden = false;
  $("btn-bar-more").setAttribute("aria-expanded", "true");
  const first = barMenuItems()[0];
  if (first) first.focus();
}

function closeBarMenu({ restoreFocus = false } = {}) {
  const menu = $("bar-menu");
  if (!menu.hidden) menu.hidden = true;
  $("btn-bar-more").setAttribute("aria-expanded", "false");
  if (restoreFocus) $("btn-bar-more").focus();
}

function syncBarActions(secret) {
  closeBarMenu();
  const readableOwn = !!secret && secret.is_owner && !secret.error;
  $("btn-bar-edit").hidden = !readableOwn;
  $("btn-bar-invite").hidden = !readableOwn;
  $("btn-bar-more").hidden = !secret;
  if (secret) {
    $("btn-bar-edit").setAttribute("aria-label", `Edit ${secret.name}`);
    $("btn-menu-delete").textContent = secret.is_owner ? "Delete" : "Remove from vault";
  }
}

// Phone screens and titles

function mobileTitle() {
  if (state.editing) return state.editTitle;
  if (state.showingInvites) return "Invitations";
  const secret = openSecret();
  return secret ? secret.name : "";
}

function detailTitle() {
  if (state.editing) return state.editTitle;
  if (state.showingProjects) return "Projects";
  return "";
}

function syncScreenChrome() {
  $("mobile-title").textContent = mobileTitle();
  $("det-title").textContent = detailTitle();
  $("main").classList.toggle("has-form", !!state.editing);
  syncBarActions(state.editing || state.showingInvites ? null : openSecret());
}

function showDetailScreen() {
  syncScreenChrome();
  $("app").setAttribute("data-screen", "detail");
  $("main").scrollTop = 0;
}

function showListScreen() {
  $("app").setAttribute("data-screen", "list");
  if (isMobile()) {
    const active = document.querySelector("#list .item.active");
    if (active) active.focus();
  }
}

function goBack() {
  if (state.editing) {
    // The secret editor cancels its own way; an account tool form closes.
    if ($("secret-form")) cancelEditing();
    else closeToolForm();
    return;
  }
  showListScreen();
}

function syncScreenAfterRefresh() {
  if (!isMobile() || $("app").getAttribute("data-screen") !== "detail") return;
  if (Screens.shouldPopToList(state.selected, state.editing, state.showingProjects, state.inviteCount)) showListScreen();
}

// The account sheet

function behindSheet() {
  return [document.querySelector("#app .sidebar"), document.querySelector("#app .content"), $("bottombar")].filter(Boolean);
}

function accountSheetOpen() {
  return $("app").classList.contains("account-open");
}

function openAccountSheet() {
  noteScreen("account");
  for (const element of behindSheet()) element.inert = true;
  $("app").classList.add("account-open");
  $("btn-account").setAttribute("aria-expanded", "true");
  const sheet = $("account-tools");
  sheet.setAttribute("role", "dialog");
  sheet.setAttribute("aria-modal", "true");
  sheet.setAttribute("aria-label", "Account and settings");
  $("btn-fingerprint").focus();
  refreshAccountFacts();
}

function closeAccountSheet({ restoreFocus = true } = {}) {
  if (!accountSheetOpen()) return;
  for (const element of behindSheet()) element.inert = false;
  $("app").classList.remove("account-open");
  $("btn-account").setAttribute("aria-expanded", "false");
  const sheet = $("account-tools");
  sheet.removeAttribute("role");
  sheet.removeAttribute("aria-modal");
  sheet.removeAttribute("aria-label");
  if (restoreFocus) $("btn-account").focus();
}

// Control placement and shortcuts

const PLACED = {
  search: "search-box",
  newSecret: "btn-new",
  refresh: "btn-refresh",
  account: "btn-account",
  invites: "invites-banner",
};

function placeControls() {
  for (const [control, slot] of Screens.placementFor(PLATFORM)) {
    const element = $(PLACED[control]);
    const target = document.querySelector(`[data-slot="${slot}"]`);
    if (!element || !target) throw new Error(`cannot place ${control} in slot ${slot}`);
    target.appendChild(element);
  }
  labelShortcuts();
}

function labelShortcuts() {
  const newButton = $("btn-new");
  const filter = $("filter");
  newButton.setAttribute("aria-keyshortcuts", Screens.shortcutKeys(PLATFORM, "N"));
  filter.setAttribute("aria-keyshortcuts", Screens.shortcutKeys(PLATFORM, "K"));
  if (Screens.namesShortcuts(PLATFORM)) {
    newButton.title = `New secret (${NEW_SECRET_SHORTCUT})`;
    filter.title = `Search (${SEARCH_SHORTCUT})`;
  }
}

// Theme and insets

function applyTheme(choice) {
  const theme = THEME_CHOICES.includes(choice) ? choice : "system";
  if (theme === "system") document.documentElement.removeAttribute("data-theme");
  else document.documentElement.setAttribute("data-theme", theme);
  for (const button of document.querySelectorAll("[data-theme-choice]")) {
    button.setAttribute("aria-pressed", button.getAttribute("data-theme-choice") === theme ? "true" : "false");
  }
}

function chooseTheme(choice) {
  applyTheme(choice);
  remember(THEME_KEY, THEME_CHOICES.includes(choice) ? choice : "system");
}

function applySafeAreaInsets() {
  const bridge = window.__zorvicInsets;
  if (!bridge || typeof bridge.cssPixels !== "function") return;
  let parts;
  try {
    parts = String(bridge.cssPixels()).split(",");
  } catch {
    return;
  }
  if (parts.length !== 4) return;
  parts.forEach((part, i) => {
    const value = Number(part);
    if (part.trim() !== "" && Number.isFinite(value) && value >= 0) {
      document.documentElement.style.setProperty(`--safe-${SAFE_AREA_SIDES[i]}`, `${value}px`);
    }
  });
}

// ---------------------------------------------------------------------------
// Sign-in and account creation

function setAuthMode(mode) {
  state.authMode = mode === "register" ? "register" : "login";
  const registering = state.authMode === "register";
  $("tab-login").setAttribute("aria-pressed", registering ? "false" : "true");
  $("tab-register").setAttribute("aria-pressed", registering ? "true" : "false");
  $("auth-title").textContent = registering ? "Create your account" : "Welcome back";
  if (!registering) state.tokenFieldOpen = false;
  renderTokenPrompt();
  $("password-hint").hidden = !registering;
  $("password").setAttribute("autocomplete", registering ? "new-password" : "current-password");
  if (!signInWaitTimer) $("btn-auth").textContent = registering ? "Create account" : "Log in";
  setError("auth-error", "");
  clearSignInProblem();
  if (state.google) {
    state.google = null;
    showGoogleForm(false);
  }
}

function currentServerUrl() {
  return Screens.serverUrlFor(ALLOW_CUSTOM_SERVER, $("server").value, DEFAULT_SERVER);
}

function lockServerAddress() {
  $("auth").classList.add("server-locked");
  const field = $("server");
  field.readOnly = true;
  field.setAttribute("aria-readonly", "true");
  field.tabIndex = -1;
  const line = $("btn-server-change");
  line.disabled = true;
  line.tabIndex = -1;
}

function syncServerSummary() {
  $("server-summary").textContent = Screens.serverSummaryText($("server").value, DEFAULT_SERVER);
}

function showServerField() {
  if (!ALLOW_CUSTOM_SERVER) return;
  $("auth").classList.add("server-open");
  $("server").focus();
}

function noteStrandedServer(address) {
  if (address == null) return;
  const notice = $("server-stranded");
  setHtml(
    notice,
    html`${icon("alert")}<span>This app signs in to <b>${DEFAULT_SERVER}</b>. You last used <b>${address}</b>, and an account made there can only be opened there — its password is tied to that address, so signing in here will be refused.</span>`,
  );
  notice.hidden = false;
  notice.classList.remove("hidden");
}

async function refreshCapabilities() {
  const address = currentServerUrl();
  const showedMismatch = state.incompatible !== null;
  state.capabilitiesFor = address;
  try {
    const answer = await call("server_capabilities", { serverUrl: address });
    if (address !== currentServerUrl()) return;
    state.capabilities = answer;
    state.incompatible = null;
  } catch (error) {
    if (address !== currentServerUrl()) return;
    state.capabilities = null;
    if (error && error.code === "incompatible") {
      state.incompatible = errorText(error);
    } else {
      state.incompatible = null;
      if (state.capabilitiesFor === address) state.capabilitiesFor = null;
    }
  }
  if (state.incompatible !== null) setError("auth-error", state.incompatible);
  else if (showedMismatch) setError("auth-error", "");
  syncGoogleBlock();
  renderTokenPrompt();
  renderGoogleChip();
}

function refreshCapabilitiesIfMoved() {
  if (currentServerUrl() !== state.capabilitiesFor) refreshCapabilities();
}

function syncGoogleBlock() {
  const offered = !!(state.capabilities && state.capabilities.google_sign_in);
  const passwordFormUp = !$("auth-form").classList.contains("hidden") && !$("auth-form").hidden;
  $("google-block").hidden = !(offered && state.google === null && passwordFormUp);
  $("google-block").classList.toggle("hidden", !(offered && state.google === null && passwordFormUp));
}

function renderTokenPrompt() {
  const says = state.capabilities ? state.capabilities.registration_token_required : undefined;
  const prompt = Screens.tokenPrompt(state.authMode === "register", says, state.tokenFieldOpen);
  $("token-field").hidden = !prompt.field;
  $("token-field").classList.toggle("hidden", !prompt.field);
  const question = $("btn-show-token");
  question.hidden = !prompt.disclosure;
  question.classList.toggle("hidden", !prompt.disclosure);
  question.setAttribute("aria-expanded", prompt.field ? "true" : "false");
  const token = $("registration-token");
  token.required = prompt.required;
  if (prompt.required) token.setAttribute("aria-required", "true");
  else token.removeAttribute("aria-required");
  $("token-hint").textContent = prompt.required ? TOKEN_REQUIRED_HINT : TOKEN_OPTIONAL_HINT;
  return prompt;
}

function showTokenField() {
  state.tokenFieldOpen = true;
  renderTokenPrompt();
  $("registration-token").focus();
}

function askForToken(error) {
  return !!error && error.code === "registration_refused" && !(state.capabilities && state.capabilities.registration_closed === true);
}

async function authenticate(event) {
  event.preventDefault();
  setError("auth-error", "");
  clearSignInProblem();
  const registering = state.authMode === "register";
  const serverUrl = currentServerUrl();
  const email = $("email").value.trim();
  const password = $("password").value;
  if (!email) {
    setError("auth-error", "Enter your email.");
    $("email").focus();
    return;
  }
  if (!password) {
    setError("auth-error", "Enter your account password.");
    $("password").focus();
    return;
  }
  if (registering && password.length < UI.minPasswordLength) {
    setError("auth-error", `Use at least ${UI.minPasswordLength} characters for your account password.`);
    $("password").focus();
    return;
  }
  const token = $("registration-token").value.trim();
  if (registering && !token && renderTokenPrompt().required) {
    setError("auth-error", TOKEN_MISSING_ERROR);
    $("registration-token").focus();
    return;
  }
  const args = { serverUrl, email, password };
  if (registering) args.registrationToken = token || null;
  const button = $("btn-auth");
  setBusy(button, true, registering ? "Creating account…" : "Unlocking…");
  let failure = null;
  let user = null;
  try {
    user = await call(registering ? "register" : "login", args);
  } catch (error) {
    failure = error;
  }
  if (user) {
    if (ALLOW_CUSTOM_SERVER) remember("server", serverUrl);
    remember("email", email);
    $("password").value = "";
    $("registration-token").value = "";
    state.tokenFieldOpen = false;
  } else if (registering && askForToken(failure)) {
    showTokenField();
  }
  setBusy(button, false);
  if (user) showApp(user);
  else showSignInProblem(failure);
}

function showSignInProblem(error) {
  clearSignInProblem();
  const kind = Screens.signInProblem(error && error.code);
  const line = $("auth-error");
  line.classList.add("notice");
  if (kind === "wait") line.classList.add("pending");
  else if (kind !== "offline") line.classList.add("danger");
  setHtml(line, html`${icon("alert")}<span>${errorText(error)}</span>`);
  if (kind === "credentials") {
    $("password").setAttribute("aria-invalid", "true");
    const row = $("password").closest(".input-row");
    if (row) row.classList.add("invalid");
  } else if (kind === "wait") {
    const wait = Number(error && error.retry_after_secs);
    if (Number.isFinite(wait) && wait > 0) {
      $("btn-auth").disabled = true;
      signInWaitTimer = setTimeout(() => {
        signInWaitTimer = null;
        $("btn-auth").disabled = false;
        setError("auth-error", "");
        clearSignInProblem();
      }, wait * 1000);
    }
  } else if (kind === "offline") {
    $("btn-auth").textContent = "Try again";
  }
}

function clearSignInProblem() {
  const line = $("auth-error");
  line.classList.remove("notice", "danger", "pending");
  $("password").removeAttribute("aria-invalid");
  const row = $("password").closest(".input-row");
  if (row) row.classList.remove("invalid");
  if (!signInWaitTimer) $("btn-auth").textContent = state.authMode === "register" ? "Create account" : "Log in";
}

function clearSignInProblemOnTyping() {
  if (!signInWaitTimer && $("auth-error").textContent !== "") {
    setError("auth-error", "");
    clearSignInProblem();
  }
}

// ---------------------------------------------------------------------------
// The lock screen and the Google sign-in steps

function lockScreenIsUp() {
  const form = $("lock-form");
  return !form.hidden && !form.classList.contains("hidden");
}

function showBlock(id, show) {
  const element = $(id);
  if (!element) return;
  element.hidden = !show;
  element.classList.toggle("hidden", !show);
}

function showLockScreen(email) {
  noteScreen("lock");
  closeDialog($("telemetry-dialog"));
  const name = email || (state.user && state.user.email) || null;
  if (lockScreenIsUp()) return;
  dropRefreshAnswers();
  clearReveals();
  closeRowMenu();
  closeInviteDialog();
  forgetEditorDialog();
  closeProjectDeleteDialog({ restoreFocus: false });
  closeNewProjectDialog({ restoreFocus: false });
  closeDialog($("delete-dialog"));
  closeAccountSheet({ restoreFocus: false });
  forgetWaitingImport();
  forgetProjectIcons();
  state.secrets = [];
  state.projects = [];
  state.selected = null;
  state.editing = false;
  state.showingInvites = false;
  state.showingProjects = false;
  state.projectRow = null;
  state.acceptChallenge = null;
  state.acceptTyped = "";
  state.receivedInvites = [];
  sharedWith = emptyAccess();
  for (const id of ["list", "detail", "invites", "invites-banner"]) $(id).textContent = "";
  clearSourceList();
  setError("main-error", "");
  $("app").classList.add("hidden");
  $("auth").classList.remove("hidden");
  showBlock("auth-form", false);
  showBlock("google-form", false);
  showBlock("google-block", false);
  showTabs(false);
  showSignUpChrome(false);
  $("auth-title").textContent = "Vault locked";
  setHtml(
    $("lock-lead"),
    name
      ? html`Signed in as <b>${name}</b>. Enter your passphrase to open the vault again.`
      : html`Enter your passphrase to open the vault again.`,
  );
  showBlock("lock-form", true);
  setError("lock-error", "");
  $("lock-password").value = "";
  $("lock-password").focus();
}

// A vault that locked while the window was away shows the lock screen before
// the window has the focus back, and the engine may then give the focus to
// the document rather than the box: typing on return goes into the box.
function focusLockBoxOnReturn() {
  if (lockScreenIsUp() && !$("lock-form").contains(document.activeElement)) $("lock-password").focus();
}

// The window holds the page and nothing else: Tab from the last control goes
// round to the first (Shift+Tab from the first to the last) instead of
// stopping on the window itself, where nothing shows the focus.
const TAB_STOPS = "a[href], button, input, select, textarea, summary, [tabindex]";

function tabStops() {
  // Every dialog is opened modal (openDialog): the last one opened is on top.
  const open = document.querySelectorAll("dialog[open]");
  const scope = open.length > 0 ? open[open.length - 1] : document;
  return Array.from(scope.querySelectorAll(TAB_STOPS)).filter(
    (el) => el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden",
  );
}

function wrapTab(event) {
  if (event.key !== "Tab" || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
  const active = document.activeElement;
  const stops = tabStops();
  if (stops.length === 0) return;
  const first = stops[0];
  const last = stops[stops.length - 1];
  let next = null;
  if (!event.shiftKey && active === last) next = first;
  else if (event.shiftKey && (active === first || active === document.body)) next = last;
  if (next === null) return;
  event.preventDefault();
  next.focus();
}

function showTabs(show) {
  const tabs = $("tab-login").closest(".segmented");
  if (tabs) {
    tabs.hidden = !show;
    tabs.classList.toggle("hidden", !show);
  }
}

function hideLockScreen() {
  showBlock("lock-form", false);
  $("lock-password").value = "";
  setError("lock-error", "");
  showBlock("auth-form", true);
  showTabs(true);
  showSignUpChrome(true);
  syncGoogleBlock();
  $("auth-title").textContent = "Welcome back";
}

async function submitUnlock(event) {
  event.preventDefault();
  setError("lock-error", "");
  const box = $("lock-password");
  if (!box.value) {
    setError("lock-error", "Enter your passphrase.");
    box.focus();
    return;
  }
  const button = $("btn-lock-submit");
  setBusy(button, true, "Unlocking…");
  try {
    const user = await call("unlock", { password: box.value });
    release(button);
    hideLockScreen();
    showApp(user);
  } catch (error) {
    setError("lock-error", error);
    box.focus();
  }
  release(button);
}

async function signOutFromLockScreen() {
  try {
    await call("logout");
  } catch {
    // the native log-out drops the local session whatever the server says
  }
  hideLockScreen();
  resetToSignedOut();
  $("password").focus();
}

async function pollForIdleLock() {
  if ($("app").classList.contains("hidden")) return;
  let info;
  try {
    info = await call("session_info");
  } catch {
    console.warn("could not check whether the vault is still open");
    return;
  }
  if (Screens.sessionScreen(info) === "locked") showLockScreen(info.email);
}

function onAPhone() {
  const look = document.documentElement.getAttribute("data-platform");
  return look === "ios" || look === "android";
}

function handleBackground() {
  if (!onAPhone()) return;
  call("app_backgrounded").catch(() => console.warn("could not record going into the background"));
}

async function handleResume() {
  if (!onAPhone()) return;
  try {
    const info = await call("app_resumed");
    if (Screens.sessionScreen(info) === "locked") showLockScreen(info.email);
  } catch {
    console.warn("could not check the vault after coming back");
  }
}

function showSignUpChrome(show) {
  showBlock("auth-intro", show);
  const legal = document.querySelector(".auth-legal");
  if (legal) {
    legal.hidden = !show;
    legal.classList.toggle("hidden", !show);
  }
}

function showGoogleForm(show) {
  showBlock("google-form", show);
  showBlock("auth-form", !show);
  showTabs(!show);
  showSignUpChrome(!show);
  if (show) {
    showBlock("google-block", false);
  } else {
    syncGoogleBlock();
    $("google-password").value = "";
    $("google-registration-token").value = "";
    renderGoogleTokenPrompt(false, false);
    setError("google-error", "");
  }
}

async function startGoogleSignIn() {
  setError("auth-error", "");
  const serverUrl = currentServerUrl();
  const button = $("btn-google");
  setBusy(button, true, "Waiting for your browser…");
  try {
    const stage = await call("google_sign_in", { serverUrl });
    if (ALLOW_CUSTOM_SERVER) remember("server", serverUrl);
    state.google = stage;
    drawGoogleStep(stage);
    showGoogleForm(true);
    $("google-password").focus();
  } catch (error) {
    setError("auth-error", error);
  }
  release(button);
}

function drawGoogleStep(stage) {
  const creating = stage.stage === "create_account";
  $("auth-title").textContent = creating ? "Create your passphrase" : "Unlock your vault";
  $("google-lead").textContent = creating
    ? `Signed in to Google as ${stage.email}. This is your first time here, so there is no passphrase yet: choose one now. It encrypts your vault, is never sent anywhere, and nobody can reset it.`
    : `${stage.email} already has a zorvic vault. Enter the passphrase you chose when you created it.`;
  $("google-password-label").textContent = creating ? "New passphrase" : "Vault passphrase";
  $("google-password-hint").textContent = creating
    ? `At least ${UI.minPasswordLength} characters. There is no reset: forget it and the vault is gone. Use the eye button to check what you typed.`
    : "Google cannot unlock your vault; only this passphrase can. If you have never made a vault with this Google account, cancel and check you chose the right one.";
  $("google-password").setAttribute("autocomplete", creating ? "new-password" : "current-password");
  $("btn-google-submit").textContent = creating ? "Create vault" : "Unlock vault";
  renderGoogleTokenPrompt(creating, stage.registration_token_required === true);
}

function renderGoogleTokenPrompt(isCreating, serverRequires) {
  const prompt = Screens.tokenPrompt(isCreating, serverRequires === true);
  showBlock("google-token-field", prompt.field);
  const token = $("google-registration-token");
  token.required = prompt.required;
  if (prompt.required) token.setAttribute("aria-required", "true");
  else token.removeAttribute("aria-required");
  $("google-token-hint").textContent = TOKEN_REQUIRED_HINT;
  return prompt;
}

async function submitGooglePassphrase(event) {
  event.preventDefault();
  setError("google-error", "");
  const stage = state.google;
  if (!stage) return;
  const creating = stage.stage === "create_account";
  const box = $("google-password");
  const password = box.value;
  if (!password) {
    setError("google-error", "Enter your passphrase.");
    box.focus();
    return;
  }
  if (creating && password.length < UI.minPasswordLength) {
    setError("google-error", `Use at least ${UI.minPasswordLength} characters for your passphrase.`);
    box.focus();
    return;
  }
  const token = $("google-registration-token").value.trim();
  if (creating && !token && stage.registration_token_required === true) {
    setError("google-error", TOKEN_MISSING_ERROR);
    $("google-registration-token").focus();
    return;
  }
  const button = $("btn-google-submit");
  setBusy(button, true, creating ? "Creating vault…" : "Unlocking…");
  try {
    const user = creating
      ? await call("google_create_account", { password, registrationToken: token || null })
      : await call("google_unlock", { password });
    remember("email", user.email);
    state.google = null;
    release(button);
    showGoogleForm(false);
    showApp(user);
  } catch (error) {
    setError("google-error", error);
    if (creating && askForToken(error) && state.google === stage) {
      stage.registration_token_required = true;
      renderGoogleTokenPrompt(true, true);
    }
  }
  release(button);
}

function cancelGoogleSignIn() {
  state.google = null;
  showGoogleForm(false);
  setAuthMode(state.authMode);
}

function takeOverPaneForAccountTool(title) {
  forgetWaitingImport();
  closeAccountSheet({ restoreFocus: false });
  state.selected = null;
  state.editing = true;
  state.showingInvites = false;
  state.showingProjects = false;
  state.projectRow = null;
  syncInvitesView();
  state.editTitle = title;
  renderList();
  showDetailScreen();
}

function leaveAccountTool() {
  state.editing = false;
  renderDetail();
  showListScreen();
}

function renderGoogleLinkForm({ afterEviction = false } = {}) {
  const linked = (state.user && state.user.google_email) || null;
  takeOverPaneForAccountTool(linked ? "Google sign-in" : "Link Google");
  clearReveals();
  setHtml(
    $("detail"),
    html`<form id="google-link-form" class="card" novalidate aria-labelledby="google-link-title">
<h2 id="google-link-title" class="card-title pane-title">${icon("lock")}${state.editTitle}${
      linked ? "" : infoButtonHtml("google-link-note", GOOGLE_LINK_NOTE)
    }</h2>
${linked ? "" : html`<p id="google-link-note" class="hint hidden">${GOOGLE_LINK_NOTE}</p>`}
${
  afterEviction
    ? html`<p class="card-lead">Your other devices are signed out. If someone else added this sign-in, removing it now is what keeps them out — they would have to go through Google again to get back.</p>`
    : ""
}
${
  linked
    ? html`<p class="card-lead"><b>${linked}</b> can sign in to this account without your passphrase. Remove it if you did not add it, or if you no longer want to sign in that way.</p>`
    : ""
}
<div class="field"><label for="gl-current">Your passphrase</label>${secretInputHtml("gl-current", "current-password", "gl-current-hint")}
<p class="hint" id="gl-current-hint">${
      linked ? "Removing a way to sign in needs more than an unlocked app." : "Adding a way to sign in needs more than an unlocked app."
    }</p></div>
<div id="gl-error" class="error" role="alert"></div>
<div class="form-actions">${
      linked
        ? html`<button type="submit" id="btn-gl-save" class="btn danger">${icon("trash")}Remove link</button>`
        : html`<button type="submit" id="btn-gl-save" class="btn primary">${icon("check")}Link Google</button>`
    }<button type="button" id="btn-gl-cancel" class="btn">Cancel</button></div>
</form>`,
  );
  wireSecretInputs($("detail"));
  $("btn-gl-cancel").addEventListener("click", leaveAccountTool);
  $("google-link-form").addEventListener("submit", submitGoogleLinkChange);
  $("gl-current").focus();
}

async function submitGoogleLinkChange(event) {
  event.preventDefault();
  setError("gl-error", "");
  const box = $("gl-current");
  if (!box.value) {
    setError("gl-error", "Enter your passphrase.");
    box.focus();
    return;
  }
  const linked = !!(state.user && state.user.google_email);
  const button = $("btn-gl-save");
  setBusy(button, true, linked ? "Removing…" : "Waiting for your browser…");
  try {
    const user = await call(linked ? "google_unlink" : "google_link", { current: box.value });
    state.user = user;
    renderGoogleChip();
    toast(linked ? "Google sign-in removed" : "Google account linked");
    leaveAccountTool();
  } catch (error) {
    // A locked vault has put the lock screen up: the answer goes there, since
    // a link the vault locked during may have gone through.
    if (error && error.code === "vault_locked") setError("lock-error", error);
    else setError("gl-error", error && error.code === "throttled" ? retryLater(error) : error);
  }
  release(button);
}

function renderSignOutOthersForm() {
  takeOverPaneForAccountTool("Sign out other devices");
  clearReveals();
  setHtml(
    $("detail"),
    html`<form id="sign-out-others-form" class="card" novalidate aria-labelledby="sign-out-others-title">
<h2 id="sign-out-others-title" class="card-title pane-title">${icon("alert")}${state.editTitle}${infoButtonHtml(
      "sign-out-others-note",
      SIGN_OUT_OTHERS_NOTE,
    )}</h2>
<p class="card-lead">Every other device signed in to this account is signed out. This one stays signed in. Your secrets are untouched and your passphrase does not change.</p>
<p id="sign-out-others-note" class="hint hidden">${SIGN_OUT_OTHERS_NOTE}</p>
<div id="soa-error" class="error" role="alert"></div>
<div class="form-actions"><button type="submit" id="btn-soa-save" class="btn danger solid">${icon("check")}Sign out other devices</button><button type="button" id="btn-soa-cancel" class="btn">Cancel</button></div>
</form>`,
  );
  $("btn-soa-cancel").addEventListener("click", leaveAccountTool);
  $("sign-out-others-form").addEventListener("submit", submitSignOutOthers);
  $("btn-soa-cancel").focus();
}

async function submitSignOutOthers(event) {
  event.preventDefault();
  setError("soa-error", "");
  const button = $("btn-soa-save");
  setBusy(button, true, "Signing out…");
  try {
    const user = await call("sign_out_other_devices");
    state.user = user;
    renderGoogleChip();
    toast("Other devices signed out");
    if (user.google_email) renderGoogleLinkForm({ afterEviction: true });
    else leaveAccountTool();
  } catch (error) {
    const code = error && error.code;
    if (code === "ambiguous" || code === "signed-out") {
      signOutAfterAmbiguousChange(error);
      return;
    }
    setError("soa-error", code === "throttled" ? retryLater(error) : error);
  }
  release(button);
}

// This device is signed out too: follow it back to the sign-in screen and say why there.
function signOutAfterAmbiguousChange(error) {
  resetToSignedOut();
  showStartupWarning(errorText(error));
  $("password").focus();
}

// ---------------------------------------------------------------------------
// The account sheet and the settings

async function refreshAccountFacts() {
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

function renderGoogleChip() {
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

async function loadLockSettings() {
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

async function saveLockSettings() {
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

async function loadTelemetryChoice() {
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

async function answerTelemetry(enabled) {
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

function reportCrash(stack) {
  const frames = Screens.crashFrames(stack);
  if (frames.length === 0) return;
  call("record_crash", { kind: "javascript", frames }).catch(() => console.warn("could not keep a crash report"));
}

function showLegal(which) {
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

// ---------------------------------------------------------------------------
// The vault list

const nameOrder = Screens.nameComparer(
  typeof Intl === "object" && Intl.Collator ? new Intl.Collator(undefined, { sensitivity: "base" }) : null,
);

// The search box's text, lower-cased. An input's value never holds a line
// break (the browser strips them), which searchKeyOf relies on.
function searchText() {
  const filter = $("filter");
  return filter ? filter.value.trim().toLowerCase() : "";
}

// A secret's searchable words, lower-cased and joined by line breaks: a text
// without a line break is part of one of the words exactly when it is part of
// the joined words, which takes one search instead of four.
function searchKeyOf(secret) {
  const lower = (value) => String(value || "").toLowerCase();
  return [lower(secret.name), lower(secret.username), lower(secret.url), lower(secret.project && secret.project.name)].join("\n");
}

function emptyListText() {
  if (!state.listed) return "Loading your vault…";
  if (state.view.kind === "shared") return "Nothing has been shared with you.";
  if (state.view.kind === "project") return "No secrets in this project.";
  return "Your vault is empty.";
}

function markersHtml(secret) {
  const markers = Screens.rowMarkers(secret);
  if (markers.length === 0) return "";
  return html`<span class="mks">${markers.map((m) =>
    m.kind === "shared"
      ? html`<span class="mk sw" title="${m.label}">${icon("users")}<span class="sr-only">${m.label}</span></span>`
      : html`<span class="mk ${m.kind === "members" ? "m" : "p"}" title="${m.label}"><span aria-hidden="true">${m.count}</span><span class="sr-only">${m.label}</span></span>`,
  )}</span>`;
}

// A secret's row in the list. A start-up draws a thousand of them, so the row
// is written out as one string instead of through html`` (whose walk over
// every value was most of the drawing's time); each value still passes
// through esc, and the markup is the same.
function itemHtml(secret, mobile = isMobile()) {
  const active = secret.id === state.selected;
  const broken = !!secret.error;
  const classes = broken ? (active ? "item active broken" : "item broken") : active ? "item active" : "item";
  const tile = broken
    ? `<span class="avatar broken" aria-hidden="true">${unwrapMarkup(icon("alert"))}</span>`
    : `<span class="avatar" aria-hidden="true">${esc(avatarLetter(secret.name))}</span>`;
  const sub = broken
    ? `${unwrapMarkup(icon("alert"))}<span class="item-sub-text">Cannot be decrypted</span>`
    : secret.username
      ? `<span class="item-sub-text">${markupOf(secret.username)}</span>`
      : '<span class="item-sub-text"><em>No username</em></span>';
  const name = markupOf(secret.name);
  return trustedMarkup(
    `<button type="button" class="${classes}" role="option" aria-selected="${active ? "true" : "false"}" data-id="${markupOf(secret.id)}" ` +
      `data-name="${name}" tabindex="${active ? "0" : "-1"}">${tile}<span class="who"><span class="item-name name">${name}</span>` +
      `<span class="item-sub sub">${sub}</span></span>${markupOf(markersHtml(secret))}${mobile ? unwrapMarkup(icon("chevronRight")) : ""}</button>`,
  );
}

function isOwnTitle(title) {
  return title !== Screens.UNFILED_TITLE && title !== Screens.SHARED_TITLE && title !== Screens.MINE_TITLE;
}

// The list is drawn once per listing and view: every secret of the view gets
// its row, in its section. A search then only shows and hides rows and
// sections, so that a keystroke touches the rows whose state changes rather
// than redrawing thousands; what it shows is what drawing the matching secrets
// alone would show, and where hiding cannot give that (a section whose title
// would change otherwise) the matching secrets are drawn alone.
//
// Rows come in blocks of LIST_BLOCK_ROWS. Only the blocks near the list's
// visible part have their rows styled and laid out; a block farther away is
// "far": its rows are not rendered (display: none) and the block takes the
// height of its rows on show, so that the scroll height is the same. WebKitGTK
// styles and lays out every row that is rendered, content-visibility or not
// (with 5,000 secrets a first drawing cost 2.5 s and a keystroke up to 1.3 s
// there), and what is not rendered costs next to nothing to show or hide. An
// intersection observer on the list moves blocks in and out of the far state
// as the list scrolls, a screen's height ahead of it. A block whose size
// changes is styled again: a search that changes every block's count costs per
// block, so the blocks are not made small.
const LIST_BLOCK_ROWS = 50;
const ROW_HEIGHT_GUESS = 48;
// The blocks rendered when a list is drawn, before the observer's first word.
const NEAR_AT_FIRST = 3;
let listDrawn = null;
// The rows on show: a block with none on show is hidden whole, and the rows
// inside it may still carry the state of an earlier search.
const ROWS_ON_SHOW = ".list-block:not([hidden]) > .item:not([hidden])";
// The drawn blocks by their elements, for the observer's word about them.
const listBlocks = new WeakMap();
// Watches the drawn blocks of the list (one drawing at a time).
let blockWatch = null;

function renderList() {
  state.view = Screens.settleView(state.view, state.projects);
  $("list-title").textContent = Screens.viewTitle(state.view, state.projects);
  renderSidebar();
  showMatches();
}

// Which section a secret's row is drawn in.
function sectionKey(secret) {
  if (state.view.kind === "project") return "project view";
  if (!secret.is_owner) return "shared";
  return secret.project != null && secret.project.id != null ? `project ${secret.project.id}` : "unfiled";
}

function sectionsOf(secrets) {
  return state.view.kind === "project"
    ? [{ title: null, icon: null, secrets }]
    : Screens.listSections(secrets, state.projects);
}

function listDrawingCurrent(list) {
  const drawn = listDrawn;
  return (
    drawn !== null &&
    drawn.secrets === state.secrets &&
    drawn.projects === state.projects &&
    drawn.viewKind === state.view.kind &&
    drawn.viewProject === state.view.projectId &&
    drawn.mobile === isMobile() &&
    drawn.marker.parentNode === list
  );
}

// The blocks of a section's rows; `before` counts the blocks drawn ahead of
// them, so that all but the first NEAR_AT_FIRST are drawn far.
function blocksOf(secrets, before) {
  // The media query is asked once, not for each of thousands of rows.
  const mobile = isMobile();
  const row = (secret) => itemHtml(secret, mobile);
  const blocks = [];
  for (let i = 0; i < secrets.length; i += LIST_BLOCK_ROWS) {
    const far = before.count >= NEAR_AT_FIRST;
    before.count += 1;
    blocks.push(html`<div class="${far ? "list-block far" : "list-block"}">${secrets.slice(i, i + LIST_BLOCK_ROWS).map(row)}</div>`);
  }
  return blocks;
}

// Draws the given sections into the list; answers their rows and sections.
function drawSections(list, sections) {
  const before = { count: 0 };
  const groups = sections.map((section) => {
    const lead =
      section.title && isOwnTitle(section.title)
        ? projectTile({ name: section.title, icon: section.icon }, "xs")
        : html``;
    return trustedMarkup(
      Screens.listGroupHtml(section.title, unwrapMarkup(html`${blocksOf(section.secrets, before)}`), unwrapMarkup(lead)),
    );
  });
  if (blockWatch) blockWatch.disconnect();
  setHtml(list, html`${groups}<p class="list-empty" hidden></p>`);
  const rows = new Map();
  const drawnSections = new Map();
  const blocks = [];
  const groupElements = list.querySelectorAll(".list-group");
  sections.forEach((section, i) => {
    const group = groupElements[i];
    const before = group.previousElementSibling;
    const heading = before && before.classList.contains("list-heading") ? before : null;
    const drawnSection = { title: section.title, group, heading, shown: true, titled: true, first: null, blocks: [] };
    let at = 0;
    for (const element of group.children) {
      const far = blocks.length >= NEAR_AT_FIRST;
      const block = { element, shown: element.children.length, rows: [], changed: false, size: -1, far, rendered: !far };
      listBlocks.set(element, block);
      blocks.push(block);
      drawnSection.blocks.push(block);
      for (const rowElement of element.children) {
        const secret = section.secrets[at];
        const row = { secret, key: null, element: rowElement, shown: true, hidden: false, want: true, block };
        rows.set(row.secret.id, row);
        block.rows.push(row);
        at += 1;
      }
    }
    drawnSection.first = group.querySelector(".item");
    if (drawnSection.first) drawnSection.first.classList.add("first-in-group");
    drawnSections.set(sectionKey(section.secrets[0]), drawnSection);
  });
  const drawing = { rows, sections: drawnSections, blocks, rowHeight: 0, rowBox: 0, rowOffset: 0 };
  sizeBlocks(list, drawing);
  watchBlocks(list, blocks);
  paintProjectIcons(list);
  return drawing;
}

// A far block takes the height of its rows on show, a row's pitch (and its
// own height, and its offset in its block) being read once from the first two
// rows on show in one rendered block.
function sizeBlocks(list, drawing) {
  const measured = drawing.rowHeight ? null : drawing.blocks.find((block) => block.shown >= 2 && !block.far);
  if (measured && list.getClientRects().length > 0) {
    const [one, two] = measured.rows.filter((row) => row.shown);
    const first = one.element.getBoundingClientRect();
    const pitch = two.element.getBoundingClientRect().top - first.top;
    if (pitch > 0) {
      drawing.rowHeight = pitch;
      drawing.rowBox = first.height;
      drawing.rowOffset = first.top - measured.element.getBoundingClientRect().top;
    }
  }
  const rowHeight = drawing.rowHeight || ROW_HEIGHT_GUESS;
  for (const block of drawing.blocks) {
    const size = Math.round(block.shown * rowHeight);
    if (size === block.size) continue;
    block.size = size;
    block.element.hidden = block.shown === 0;
    if (block.far) block.element.style.height = `${size}px`;
  }
}

// Renders a block's rows, or stops rendering them (see LIST_BLOCK_ROWS). The
// block of the row that Tab reaches stays rendered, so that Tab can reach it.
function setFar(block, far) {
  if (block.far === far) return;
  if (far && tabStop !== null && tabStop.parentElement === block.element) return;
  block.far = far;
  block.rendered = !far;
  block.element.style.height = far && block.size >= 0 ? `${block.size}px` : "";
  block.element.classList.toggle("far", far);
}

function watchBlocks(list, blocks) {
  if (typeof IntersectionObserver !== "function") {
    for (const block of blocks) setFar(block, false);
    return;
  }
  if (!blockWatch) {
    blockWatch = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          const block = listBlocks.get(entry.target);
          if (block) setFar(block, !entry.isIntersecting);
        }
      },
      { root: list, rootMargin: "100% 0px" },
    );
  }
  for (const block of blocks) blockWatch.observe(block.element);
}

// Renders the block of a row about to take the focus.
function renderRowBlock(row) {
  const block = row && listBlocks.get(row.parentElement);
  if (block) setFar(block, false);
}

function drawWholeView(list, inView) {
  const sorted = inView.slice().sort((a, b) => nameOrder(a.name, b.name));
  const drawing = drawSections(list, sectionsOf(sorted));
  listDrawn = {
    ...drawing,
    secrets: state.secrets,
    projects: state.projects,
    viewKind: state.view.kind,
    viewProject: state.view.projectId,
    // Rows show their chevron on a phone's width only, and are drawn with it there only.
    mobile: isMobile(),
    marker: list.firstChild,
    sorted,
    order: sorted.map((secret) => drawing.rows.get(secret.id)),
    empty: list.querySelector(".list-empty"),
    selected: state.selected,
  };
}

// The drawn secrets that match the search text, in the list's order; each
// row keeps whether it matches (row.want) for showDrawnMatches, and its
// search key, made at the first search.
function matchingRows(drawn, text) {
  const matching = [];
  for (const row of drawn.order) {
    if (text && row.key === null) row.key = searchKeyOf(row.secret);
    row.want = !text || row.key.includes(text);
    if (row.want) matching.push(row.secret);
  }
  return matching;
}

// Shows the drawn rows of the matching secrets (as matchingRows marked
// them); answers false where hiding cannot give what drawing them alone would.
function showDrawnMatches(list, drawn, matching) {
  const sections = matching.length > 0 ? sectionsOf(matching) : [];
  const wanted = new Map();
  for (const section of sections) {
    const drawnSection = drawn.sections.get(sectionKey(section.secrets[0]));
    if (!drawnSection || !sameSectionTitle(drawnSection, section.title)) return false;
    wanted.set(drawnSection, section);
  }
  // A search never reorders the sections.
  const order = Array.from(drawn.sections.values());
  let last = -1;
  for (const drawnSection of wanted.keys()) {
    const at = order.indexOf(drawnSection);
    if (at < last) return false;
    last = at;
  }
  for (const row of drawn.order) {
    const want = row.want;
    if (row.shown === want) continue;
    row.shown = want;
    row.block.shown += want ? 1 : -1;
    row.block.changed = true;
  }
  // A block with no row on show is hidden whole (sizeBlocks), its rows left as
  // they are until it shows again: a search that leaves whole blocks out then
  // costs a write per block instead of one per row.
  for (const block of drawn.blocks) {
    if (!block.changed || block.shown === 0) continue;
    block.changed = false;
    for (const row of block.rows) {
      if (row.hidden !== row.shown) continue;
      row.hidden = !row.shown;
      row.element.hidden = row.hidden;
    }
  }
  for (const drawnSection of order) {
    const section = wanted.get(drawnSection);
    const show = section !== undefined;
    if (drawnSection.shown !== show) {
      drawnSection.group.hidden = !show;
      if (drawnSection.heading) drawnSection.heading.hidden = !show;
      drawnSection.shown = show;
    }
    if (!show) continue;
    titleSection(drawnSection, section.title);
    // The first row on show in a section draws no rule above it.
    const first = drawn.rows.get(section.secrets[0].id).element;
    if (drawnSection.first !== first) {
      if (drawnSection.first) drawnSection.first.classList.remove("first-in-group");
      first.classList.add("first-in-group");
      drawnSection.first = first;
    }
  }
  sizeBlocks(list, drawn);
  const none = matching.length === 0;
  if (drawn.empty.hidden === none) {
    drawn.empty.textContent = none ? "No secrets match your search." : "";
    drawn.empty.hidden = !none;
  }
  listRole(list, !none);
  return true;
}

// A drawn section may lose its title under a search (the secrets without a
// project, once nothing else matches) and get it back; any other change of
// title is drawn afresh.
function sameSectionTitle(drawnSection, title) {
  if (title == null || title === "") return true;
  return drawnSection.heading !== null && drawnSection.title === title;
}

function titleSection(drawnSection, title) {
  const titled = !(title == null || title === "");
  if (!drawnSection.heading || drawnSection.titled === titled) return;
  drawnSection.titled = titled;
  drawnSection.heading.hidden = !titled;
  if (titled) {
    drawnSection.group.setAttribute("role", "group");
    drawnSection.group.setAttribute("aria-label", drawnSection.title);
  } else {
    drawnSection.group.setAttribute("role", "presentation");
    drawnSection.group.removeAttribute("aria-label");
  }
}

function markSelected(drawn) {
  if (drawn.selected === state.selected) return;
  for (const [id, active] of [
    [drawn.selected, false],
    [state.selected, true],
  ]) {
    const row = id === null ? null : drawn.rows.get(id);
    if (!row) continue;
    row.element.classList.toggle("active", active);
    row.element.setAttribute("aria-selected", active ? "true" : "false");
  }
  drawn.selected = state.selected;
}

// One row is reached by Tab: the selected one while it is on show, else the
// first on show. The arrow keys move it (listKeydown).
let tabStop = null;

function settleTabStop(list, drawn) {
  const active = state.selected === null || drawn === null ? null : drawn.rows.get(state.selected);
  const shownActive = drawn === null ? list.querySelector(`${ROWS_ON_SHOW}.active`) : active && active.shown && active.element;
  const stop = shownActive || (drawn === null ? list.querySelector(ROWS_ON_SHOW) : rowOnShowAtEnd(drawn, false));
  const others = drawn === null ? list.querySelectorAll('.item[tabindex="0"]') : [tabStop, active && active.element];
  for (const row of others) if (row && row !== stop && row.getAttribute("tabindex") !== "-1") row.setAttribute("tabindex", "-1");
  if (stop && stop.getAttribute("tabindex") !== "0") stop.setAttribute("tabindex", "0");
  tabStop = stop;
  renderRowBlock(stop);
}

function showMatches() {
  const list = $("list");
  const text = searchText();
  const inView = Screens.viewSecrets(state.secrets, state.view);
  if (inView.length > 0 && !listDrawingCurrent(list)) drawWholeView(list, inView);
  const drawn = inView.length > 0 ? listDrawn : null;
  const matching = drawn ? matchingRows(drawn, text) : [];
  const line = Screens.viewSubtitle(state.view, inView, matching, text !== "");
  for (const id of ["count", "toolbar-sub", "bottom-count"]) setListText($(id), line);
  setListText($("span-count"), text !== "" ? line : plural(inView.length, "secret"));
  if (drawn === null) {
    // A listbox must hold options: while there is nothing to list, the list is
    // a plain paragraph saying so.
    listDrawn = null;
    listRole(list, false);
    setHtml(list, html`<p class="list-empty">${emptyListText()}</p>`);
  } else {
    markSelected(drawn);
    if (showDrawnMatches(list, drawn, matching)) {
      settleTabStop(list, drawn);
    } else {
      // Drawn alone now, and drawn whole again at the next change.
      drawSections(list, sectionsOf(matching));
      listDrawn = null;
      listRole(list, true);
      settleTabStop(list, null);
    }
  }
  syncSpanHead();
}

// A search that leaves the list as it was writes nothing: a text or an
// attribute written again, even unchanged, has the engine style and lay out
// the list and its bar anew before the next frame.
function setListText(element, text) {
  if (element && element.textContent !== text) element.textContent = text;
}

function listRole(list, rows) {
  if (!list.hasAttribute("data-label")) list.setAttribute("data-label", list.getAttribute("aria-label") || "Secrets");
  if (rows === (list.getAttribute("role") === "listbox")) return;
  if (rows) {
    list.setAttribute("role", "listbox");
    list.setAttribute("aria-label", list.getAttribute("data-label"));
  } else {
    list.removeAttribute("role");
    list.removeAttribute("aria-label");
  }
}

// The first or the last row on show in a drawing (ROWS_ON_SHOW, without a
// walk over the document).
function rowOnShowAtEnd(drawn, last) {
  const pick = last ? "findLast" : "find";
  const block = drawn.blocks[pick]((b) => b.shown > 0);
  const row = block && block.rows[pick]((r) => r.shown);
  return row ? row.element : null;
}

// The first and last names wholly in sight. Blocks and rows run down the list
// in order: the first block in sight is found by halving, and the walk stops
// below the list's bottom edge, so that blocks out of sight are never laid out.
// A block the browser still skips (not yet laid out since it came near the
// screen) is not made to lay its rows out here: its rows on show stand one
// row's pitch apart from its top, as its height was set from them.
function syncSpanHead() {
  const list = $("list");
  const head = $("span-head");
  if (!list || !head) return;
  const drawn = listDrawingCurrent(list) ? listDrawn : null;
  const box = list.getBoundingClientRect();
  const top = Math.max(box.top, 0);
  const bottom = Math.min(box.bottom, window.innerHeight);
  const blocks = drawn
    ? drawn.blocks.filter((block) => block.shown > 0)
    : Array.from(list.querySelectorAll(".list-block:not([hidden])"), (element) => ({ element, rendered: true }));
  let low = 0;
  let high = blocks.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (blocks[middle].element.getBoundingClientRect().bottom > top) high = middle;
    else low = middle + 1;
  }
  let first = null;
  let last = null;
  const inSight = (rowTop, rowBottom, element) => {
    if (rowTop >= top - 1 && rowBottom <= bottom + 1) {
      if (first === null) first = element;
      last = element;
    }
  };
  for (let b = low; b < blocks.length; b++) {
    const block = blocks[b];
    const blockTop = block.element.getBoundingClientRect().top;
    if (blockTop > bottom + 1) break;
    if (drawn && !block.rendered && drawn.rowHeight > 0) {
      let at = blockTop + drawn.rowOffset;
      for (const row of block.rows) {
        if (!row.shown) continue;
        inSight(at, at + drawn.rowBox, row.element);
        at += drawn.rowHeight;
      }
      continue;
    }
    for (const row of block.element.children) {
      if (row.hidden) continue;
      const r = row.getBoundingClientRect();
      if (r.height > 0) inSight(r.top, r.bottom, row);
    }
  }
  if (first === null) {
    if (drawn) {
      first = rowOnShowAtEnd(drawn, false);
      last = rowOnShowAtEnd(drawn, true);
    } else {
      first = list.querySelector(ROWS_ON_SHOW);
      const shown = list.querySelectorAll(ROWS_ON_SHOW);
      last = shown.length > 0 ? shown[shown.length - 1] : null;
    }
  }
  const parts = Screens.spanParts(first && first.getAttribute("data-name"), last && last.getAttribute("data-name"));
  const shown = head.children;
  if (shown.length === parts.length && head.textContent === parts.join(" — ") && parts.every((p, i) => shown[i].textContent === p)) return;
  setHtml(head, html`${parts.map((p, i) => html`${i > 0 ? " — " : ""}<b>${p}</b>`)}`);
}

function renderSidebar() {
  const views = $("side-views");
  const projectsGroup = $("side-projects");
  if (!views || !projectsGroup) return;
  const sharedCount = state.secrets.filter((s) => !s.is_owner).length;
  const current = (kind, id = null) => {
    if (state.showingProjects) return "false";
    if (state.showingInvites) return kind === "invites" ? "page" : "false";
    if (kind !== state.view.kind) return "false";
    return kind !== "project" || id === state.view.projectId ? "page" : "false";
  };
  setHtml(
    views,
    html`<button type="button" class="src" data-view="all" aria-current="${current("all")}">${icon("vault")}<span>All secrets</span><span class="n">${
      state.secrets.length
    }</span></button><button type="button" class="src" data-view="shared" aria-current="${current("shared")}">${icon(
      "users",
    )}<span>Shared with me</span><span class="n">${sharedCount}</span></button><button type="button" class="src" data-view="invites" aria-current="${current(
      "invites",
    )}">${icon("inbox")}<span>Invitations</span>${
      state.inviteCount > 0 ? html`<span class="pill">${state.inviteCount}<span class="sr-only"> waiting</span></span>` : ""
    }</button>`,
  );
  setHtml(
    projectsGroup,
    html`${state.projects.map(
      (p) =>
        html`<button type="button" class="src" data-project="${p.id}" aria-current="${current("project", p.id)}">${projectTile(
          p,
          "",
        )}<span>${p.name}</span><span class="n">${p.secret_count}</span></button>`,
    )}`,
  );
  const manage = $("btn-side-manage");
  if (manage) manage.setAttribute("aria-current", state.showingProjects ? "page" : "false");
  for (const button of views.querySelectorAll("[data-view]")) {
    button.addEventListener("click", () => chooseView(button.getAttribute("data-view"), null));
  }
  for (const button of projectsGroup.querySelectorAll("[data-project]")) {
    button.addEventListener("click", () => {
      const project = state.projects.find((p) => String(p.id) === button.getAttribute("data-project"));
      chooseView("project", project ? project.id : null);
    });
  }
  paintProjectIcons(projectsGroup);
}

function chooseView(kind, projectId) {
  if (kind === "invites") {
    showInvitesScreen();
    return;
  }
  const wasCovered = state.showingInvites || state.showingProjects;
  state.view = Screens.settleView({ kind, projectId }, state.projects);
  state.showingInvites = false;
  state.showingProjects = false;
  state.projectRow = null;
  renderList();
  if (wasCovered) renderDetail();
}

function selectSecret(id) {
  state.selected = id;
  state.editing = false;
  state.showingInvites = false;
  state.showingProjects = false;
  state.projectRow = null;
  renderList();
  renderDetail();
  showDetailScreen();
}

function startNew() {
  state.selected = null;
  state.showingInvites = false;
  state.showingProjects = false;
  state.projectRow = null;
  renderList();
  renderForm(null);
  showDetailScreen();
}

function syncSearchClear() {
  const filter = $("filter");
  const button = $("btn-clear-search");
  if (!filter || !button) return;
  const hasText = filter.value !== "";
  button.hidden = !hasText;
  $("search-box").classList.toggle("has-text", hasText);
}

function clearSearch() {
  $("filter").value = "";
  syncSearchClear();
  showMatches();
  $("filter").focus();
}

function listKeydown(event) {
  const row = event.target.closest ? event.target.closest(".item") : null;
  if (!row) return;
  const rows = Array.from($("list").querySelectorAll(ROWS_ON_SHOW));
  const at = rows.indexOf(row);
  if (at < 0) return;
  let next;
  if (event.key === "ArrowDown") next = Math.min(at + 1, rows.length - 1);
  else if (event.key === "ArrowUp") next = Math.max(at - 1, 0);
  else if (event.key === "Home") next = 0;
  else if (event.key === "End") next = rows.length - 1;
  else return;
  event.preventDefault();
  for (const r of $("list").querySelectorAll('.item[tabindex="0"]')) r.setAttribute("tabindex", "-1");
  rows[next].setAttribute("tabindex", "0");
  tabStop = rows[next];
  renderRowBlock(rows[next]);
  rows[next].focus();
}

function clearSourceList() {
  for (const id of ["side-views", "side-projects", "span-head", "span-count", "count"]) {
    const element = $(id);
    if (element) element.textContent = "";
  }
  $("list-title").textContent = "All secrets";
}

// ---------------------------------------------------------------------------
// The secret's page

function openSecret() {
  if (state.selected === null) return null;
  return state.secrets.find((s) => s.id === state.selected) || null;
}

function stillShowing(id) {
  return state.selected === id && !state.editing;
}

function clearReveals() {
  for (const { hide, tick } of reveals.values()) {
    clearTimeout(hide);
    clearInterval(tick);
  }
  reveals.clear();
}

function emptyDetailHtml() {
  // Until the first listing answers, an empty list says nothing about the vault.
  if (!state.listed) {
    return html`<div class="card empty loading" aria-busy="true">${icon("lock")}<h2>Loading your vault…</h2></div>`;
  }
  if (state.secrets.length === 0) {
    return html`<div class="card empty">${icon("lock")}<h2>Your vault is empty</h2><p>Create your first secret. It is encrypted on this device before anything is sent to the server.</p><div class="empty-actions"><button type="button" id="btn-empty-new" class="btn primary">${icon(
      "plus",
    )}New secret</button><button type="button" id="btn-empty-import" class="btn">${icon("upload")}Import…</button></div></div>`;
  }
  const hint = isMobile()
    ? html`Pick one from your vault, or tap + to create a new one.`
    : html`Pick one from the list, or press <span class="kbd">${NEW_SECRET_SHORTCUT}</span> to create a new one.`;
  return html`<div class="card empty">${icon("key")}<h2>No secret selected</h2><p>${hint}</p></div>`;
}

function detailTile(secret, broken) {
  if (!broken && secret.project) return projectTile(secret.project, "lg");
  return avatar(secret.name, { size: "lg", broken });
}

function detailMetaHtml(secret, withTime) {
  const who = secret.is_owner
    ? html`<span>${icon("user")}Owned by you</span>`
    : html`<span>${icon("users")}Shared by ${secret.owner_email}</span>`;
  const when = withTime ? Screens.relativeTime(secret.updated_at) : null;
  return html`<div class="detail-meta">${who}${
    when ? html`<span aria-hidden="true"> · </span><span title="${formatDate(secret.updated_at)}">${icon("clock")}Updated ${when}</span>` : ""
  }</div>`;
}

function detailActionsHtml(secret) {
  const readableOwn = secret.is_owner && !secret.error;
  return html`<div class="detail-actions">${
    readableOwn
      ? html`<button type="button" id="btn-edit" class="btn">${icon("edit")}Edit</button><button type="button" id="btn-head-invite" class="btn">${icon(
          "share",
        )}Invite people</button>`
      : ""
  }<button type="button" id="btn-head-more" class="icon-btn" aria-label="More options for ${secret.name}" aria-haspopup="menu" aria-expanded="false" title="More">${icon(
    "moreH",
  )}</button></div>`;
}

function detailHeadHtml(secret, broken) {
  return html`<header class="detail-head">${detailTile(secret, broken)}<div class="detail-names"><h2 id="detail-title">${
    secret.name
  }</h2>${detailMetaHtml(secret, !broken)}</div>${detailActionsHtml(secret)}</header>`;
}

function bottomButtonHtml(secret) {
  return secret.is_owner
    ? html`<button type="button" id="btn-delete-bottom" class="btn danger delete-bottom">Delete Secret<span class="ell">…</span></button>`
    : html`<button type="button" id="btn-delete-bottom" class="btn danger remove-shared">${icon("trash")}Remove from Vault<span class="ell">…</span></button>`;
}

function kvRow(iconName, label, value, { mono = false, copyLabel = null, id = null, prose = false } = {}) {
  const text = value == null ? "" : String(value);
  const classes = ["value", mono ? "mono" : "", prose ? "prose" : "", text === "" ? "none" : ""].filter(Boolean).join(" ");
  return html`<div class="kv-row"><dt>${icon(iconName)}<span class="kv-label">${label}</span></dt><dd><div class="${classes}"${
    id ? html` id="${id}"` : ""
  }>${text === "" ? "None" : text}</div>${
    text !== "" && copyLabel
      ? html`<span class="kv-actions"><button type="button" class="icon-btn" data-copy="${text}" data-copy-label="${copyLabel}" aria-label="Copy ${copyLabel.toLowerCase()}" title="Copy">${icon(
          "copy",
        )}</button></span>`
      : ""
  }</dd></div>`;
}

function secretRow(iconName, label, key) {
  const name = String(label).toLowerCase();
  return html`<div class="kv-row"><dt>${icon(iconName)}<span class="kv-label">${label}</span></dt><dd><span class="tearwrap" id="val-${key}" data-shown="0"><code class="revealed" id="txt-${key}"></code><span class="weave" role="img" aria-label="${label}, hidden"></span></span><span class="pw-timer hidden" id="timer-${key}" aria-live="off"></span><span class="kv-actions"><button type="button" class="icon-btn" id="btn-reveal-${key}" data-name="${name}" aria-label="Show ${name}" aria-pressed="false" title="Show">${icon(
    "eye",
  )}</button><button type="button" class="icon-btn" id="btn-copy-${key}" aria-label="Copy ${name}" title="Copy">${icon(
    "copy",
  )}</button></span></dd></div>`;
}

function websiteRow(url) {
  return html`<div class="kv-row"><dt>${icon("globe")}<span class="kv-label">Website</span></dt><dd><div class="value" id="website-value">${url}</div><span class="kv-actions"><button type="button" class="icon-btn" id="btn-open-website" hidden aria-label="Open website in your browser" title="Open in browser">${icon(
    "external",
  )}</button><button type="button" class="icon-btn" data-copy="${url}" data-copy-label="Website" aria-label="Copy website" title="Copy">${icon(
    "copy",
  )}</button></span></dd></div>`;
}

function customFieldRows(secret) {
  return html`${(secret.fields || []).map((field, i) =>
    field.secret
      ? secretRow("lock", field.label, `f${i}`)
      : kvRow("note", field.label, field.value, { mono: true, copyLabel: field.label }),
  )}`;
}

function projectRow(secret) {
  if (secret.is_owner) {
    return html`<div class="kv-row"><dt>${icon("folder")}<span class="kv-label">Project</span></dt><dd>${
      secret.project ? projectTile(secret.project, "xs") : ""
    }${projectSelectHtml(secret.project, { id: "detail-project", includeNew: false })}</dd></div>`;
  }
  if (!secret.project) return html``;
  return html`<div class="kv-row"><dt>${icon("folder")}<span class="kv-label">Project</span></dt><dd>${projectTile(
    secret.project,
    "xs",
  )}<div class="value">${secret.project.name}</div></dd></div>`;
}

function renderDetail() {
  if (state.editing) noteScreen("editor");
  else if (state.selected !== null) noteScreen("secret_detail");
  forgetWaitingImport();
  clearReveals();
  closeRowMenu();
  syncScreenChrome();
  const secret = openSecret();
  $("main").classList.toggle("has-selection", !!secret);
  syncInvitesView();
  const detail = $("detail");
  if (!secret) {
    setHtml(detail, emptyDetailHtml());
    const newButton = $("btn-empty-new");
    if (newButton) newButton.addEventListener("click", startNew);
    const importButton = $("btn-empty-import");
    if (importButton) importButton.addEventListener("click", () => renderImportForm());
    return;
  }
  if (secret.error) {
    renderBroken(secret);
    return;
  }
  setHtml(
    detail,
    html`<article class="card secret-page" aria-labelledby="detail-title">${detailHeadHtml(secret, false)}<dl class="kv">${projectRow(
      secret,
    )}${kvRow("user", "Username", secret.username, { mono: true, copyLabel: "Username" })}${secretRow("key", "Password", "pw")}${
      secret.url ? websiteRow(secret.url) : ""
    }${customFieldRows(secret)}${secret.notes ? kvRow("note", "Notes", secret.notes, { prose: true }) : ""}</dl>${sealedForHtml(
      secret,
    )}${bottomButtonHtml(secret)}</article>`,
  );
  wireDetailActions(secret);
}

function wireDetailActions(secret) {
  const detail = $("detail");
  for (const button of detail.querySelectorAll("[data-copy]")) {
    button.addEventListener("click", () => copyText(button.getAttribute("data-copy"), button.getAttribute("data-copy-label")));
  }
  const showing = () => stillShowing(secret.id);
  wireSecretRow(
    "pw",
    () => call("reveal_password", { id: secret.id }),
    () => call("copy_password", { id: secret.id }),
    showing,
    "Password",
  );
  (secret.fields || []).forEach((field, i) => {
    if (!field.secret) return;
    wireSecretRow(
      `f${i}`,
      () => call("reveal_field", { id: secret.id, fieldId: field.id }),
      () => call("copy_field", { id: secret.id, fieldId: field.id }),
      showing,
      field.label,
    );
  });
  if (secret.url) wireWebsite(secret, showing);
  const picker = $("detail-project");
  if (picker) picker.addEventListener("change", () => moveSecret(secret, picker));
  const edit = $("btn-edit");
  if (edit) edit.addEventListener("click", () => renderForm(secret));
  const invite = $("btn-head-invite");
  if (invite) invite.addEventListener("click", () => openInviteDialog(secret));
  const more = $("btn-head-more");
  if (more) {
    more.addEventListener("click", () =>
      openRowMenu(more, [
        {
          label: secret.is_owner ? "Delete…" : "Remove from vault…",
          icon: "trash",
          danger: true,
          run: () => renderDeleteConfirm(secret),
        },
      ]),
    );
  }
  $("btn-delete-bottom").addEventListener("click", () => renderDeleteConfirm(secret));
  if (secret.is_owner) {
    const openInvite = $("btn-open-invite");
    if (openInvite) openInvite.addEventListener("click", () => openInviteDialog(secret));
    loadSharing(secret);
  }
}

async function moveSecret(secret, picker) {
  const value = picker.value;
  picker.disabled = true;
  const ok = await act("move_secret", { id: secret.id, projectId: value === NO_PROJECT ? null : Number(value) }, "Secret moved");
  if (!ok && picker.isConnected) {
    picker.value = secret.project && secret.project.id != null ? String(secret.project.id) : NO_PROJECT;
    picker.disabled = false;
  }
}

function revealSlot(key) {
  return {
    box: $(`val-${key}`),
    text: $(`txt-${key}`),
    strip: $(`val-${key}`) && $(`val-${key}`).querySelector(".weave"),
    timer: $(`timer-${key}`),
    button: $(`btn-reveal-${key}`),
    copy: $(`btn-copy-${key}`),
  };
}

function setRevealButton(button, shown) {
  if (!button) return;
  const name = button.getAttribute("data-name");
  const verb = shown ? "Hide" : "Show";
  setHtml(button, html`${icon(shown ? "eyeOff" : "eye")}`);
  button.setAttribute("aria-pressed", shown ? "true" : "false");
  button.setAttribute("aria-label", name ? `${verb} ${name}` : verb);
  button.title = verb;
}

function stopReveal(key) {
  const running = reveals.get(key);
  if (!running) return;
  clearTimeout(running.hide);
  clearInterval(running.tick);
  reveals.delete(key);
}

function showValue(key, slot, value) {
  stopReveal(key);
  slot.text.textContent = value;
  slot.box.setAttribute("data-shown", "1");
  slot.box.classList.add("torn");
  if (slot.strip) slot.strip.setAttribute("aria-hidden", "true");
  setRevealButton(slot.button, true);
  const deadline = Date.now() + REVEAL_HIDE_AFTER_MS;
  const write = () => {
    const left = Math.max(0, Math.ceil((deadline - Date.now()) / 1000));
    slot.timer.textContent = `Hides in ${left}s`;
  };
  write();
  slot.timer.classList.remove("hidden");
  const tick = setInterval(write, 1000);
  const hide = setTimeout(() => hideValue(key, slot), REVEAL_HIDE_AFTER_MS);
  reveals.set(key, { hide, tick });
}

function hideValue(key, slot) {
  stopReveal(key);
  slot.box.setAttribute("data-shown", "0");
  slot.box.classList.remove("torn");
  slot.text.textContent = "";
  if (slot.strip) slot.strip.removeAttribute("aria-hidden");
  slot.timer.textContent = "";
  slot.timer.classList.add("hidden");
  setRevealButton(slot.button, false);
}

function wireSecretRow(key, fetchValue, copyValue, showing, subject) {
  const slot = revealSlot(key);
  if (!slot.box || !slot.button) return;
  let inFlight = false;
  slot.button.addEventListener("click", async () => {
    if (inFlight) return;
    if (slot.box.getAttribute("data-shown") === "1") {
      hideValue(key, slot);
      return;
    }
    setError("main-error", "");
    inFlight = true;
    slot.button.disabled = true;
    try {
      const value = await fetchValue();
      if (showing() && slot.box.isConnected) showValue(key, slot, String(value));
    } catch (error) {
      setError("main-error", error);
    }
    inFlight = false;
    if (slot.button.isConnected) slot.button.disabled = false;
  });
  if (slot.copy) {
    slot.copy.addEventListener("click", async () => {
      setError("main-error", "");
      try {
        const seconds = await copyValue();
        toast(`${subject} copied · clipboard clears in ${seconds}s`, { label: "Clear now", run: clearClipboardNow });
      } catch (error) {
        setError("main-error", error);
      }
    });
  }
}

async function clearClipboardNow() {
  const cleared = await call("clear_copied_value");
  toast(cleared === true ? "Clipboard cleared" : "Clipboard has changed since, so it was left alone");
}

async function wireWebsite(secret, showing) {
  const value = $("website-value");
  const open = $("btn-open-website");
  let link;
  try {
    link = await call("web_link", { url: secret.url });
  } catch {
    console.warn("could not read the secret's URL");
    return;
  }
  if (!link || !showing() || !value.isConnected || !open.isConnected) return;
  value.textContent = link.shown;
  value.classList.add("link");
  value.title = link.address;
  open.hidden = false;
  open.addEventListener("click", async () => {
    setError("main-error", "");
    try {
      await call("open_web_link", { url: secret.url });
    } catch (error) {
      setError("main-error", error);
    }
  });
}

function confirmDeleteOpen() {
  const secret = openSecret();
  if (secret) renderDeleteConfirm(secret);
}

function renderDeleteConfirm(secret) {
  const owner = secret.is_owner;
  setHtml($("delete-tile"), detailTile(secret, !!secret.error));
  $("delete-title").textContent = owner ? `Delete “${secret.name}”?` : `Remove “${secret.name}”?`;
  $("delete-lead").textContent = owner
    ? "It disappears for everyone it is shared with. This cannot be undone."
    : "It leaves your vault. The owner can invite you again later.";
  const old = $("btn-delete-confirm");
  // A fresh button: no handler of an earlier confirmation stays bound to it.
  const confirm = old.cloneNode(false);
  confirm.textContent = owner ? "Delete secret" : "Remove from vault";
  confirm.disabled = false;
  confirm.removeAttribute("aria-busy");
  old.replaceWith(confirm);
  setError("delete-error", "");
  paintProjectIcons($("delete-tile"));
  openDialog($("delete-dialog"));
  $("btn-delete-cancel").focus();
  confirm.addEventListener("click", async () => {
    setError("delete-error", "");
    setBusy(confirm, true);
    try {
      await call("delete_secret", { id: secret.id });
      closeDialog($("delete-dialog"));
      toast(owner ? "Secret deleted" : "Removed from your vault");
      if (state.selected === secret.id) state.selected = null;
      await refresh();
      renderList();
      renderDetail();
      showListScreen();
    } catch (error) {
      setError("delete-error", error);
    }
    release(confirm);
  });
}

function renderBroken(secret) {
  setHtml(
    $("detail"),
    html`<article class="card secret-page" aria-labelledby="detail-title">${detailHeadHtml(secret, true)}<div class="notice danger">${icon(
      "alert",
    )}<div><p><b>This secret cannot be decrypted.</b> ${secret.error}</p><p class="hint">${
      secret.is_owner
        ? "The stored data is damaged. Delete it and create it again."
        : "Ask the owner to revoke your access and invite you again, or remove it from your vault."
    }</p></div></div>${bottomButtonHtml(secret)}</article>`,
  );
  const more = $("btn-head-more");
  more.addEventListener("click", () =>
    openRowMenu(more, [
      { label: secret.is_owner ? "Delete…" : "Remove from vault…", icon: "trash", danger: true, run: () => renderDeleteConfirm(secret) },
    ]),
  );
  $("btn-delete-bottom").addEventListener("click", () => renderDeleteConfirm(secret));
}

// ---------------------------------------------------------------------------
// The secret editor

function editorHost() {
  return PLATFORM === "windows" ? $("form-dialog") : $("detail");
}

function saveShortcutLabel() {
  return Screens.shortcutLabel(PLATFORM, "Enter").replace(/Enter$/, "↩");
}

function newSecretProject() {
  if (state.view.kind !== "project") return null;
  const project = state.projects.find((p) => p.id === state.view.projectId);
  return project ? { id: project.id, name: project.name, icon: project.icon ?? null } : null;
}

function projectSelectHtml(filed, { id = "f-project", includeNew = true } = {}) {
  const filedId = filed && filed.id != null ? filed.id : null;
  const listed = filedId !== null && state.projects.some((p) => p.id === filedId);
  return html`<span class="select-wrap"><select id="${id}" aria-label="Project"><option value="${NO_PROJECT}"${
    filedId === null ? " selected" : ""
  }>No project</option>${
    filedId !== null && !listed ? html`<option value="${filedId}" selected>${filed.name}</option>` : ""
  }${state.projects.map(
    (p) => html`<option value="${p.id}"${p.id === filedId ? " selected" : ""}>${p.name}</option>`,
  )}${includeNew ? html`<option value="${NEW_PROJECT}">New project…</option>` : ""}</select></span>`;
}

function renderForm(secret) {
  forgetWaitingImport();
  clearReveals();
  const editing = !!secret;
  state.editing = true;
  state.editTitle = editing ? "Edit secret" : "New secret";
  state.formFields = Fields.formFieldsFrom(secret);
  // A run of the form: a project made by one submit is reused by the next.
  editorRun = { secretId: editing ? secret.id : null, createdProject: null };
  syncScreenChrome();
  $("main").classList.add("has-selection");
  noteScreen("editor");
  const host = editorHost();
  const open = Screens.hasMoreDetails(secret);
  const shortcut = saveShortcutLabel();
  const filed = editing ? secret.project : newSecretProject();
  setHtml(
    host,
    html`<form id="secret-form" class="card form" novalidate aria-labelledby="form-title">
<h2 id="form-title" class="card-title pane-title">${state.editTitle}</h2>
<div class="field"><label for="f-name">Name</label><input id="f-name" type="text" placeholder="e.g. Bank" autocomplete="off" value="${
      editing ? secret.name : ""
    }"></div>
<div class="field"><label for="f-username">Username</label><input id="f-username" type="text" placeholder="Email or username" autocomplete="off" spellcheck="false" value="${
      editing ? secret.username : ""
    }"></div>
<div class="field"><label for="f-password">Password</label><div class="input-row"><input id="f-password" type="password" autocomplete="new-password"${
      editing ? html` placeholder="Unchanged"` : ""
    }><button type="button" id="btn-toggle-pw" class="icon-btn bordered" aria-label="Show password" title="Show password" aria-pressed="false">${icon(
      "eye",
    )}</button><button type="button" id="btn-generate" class="btn" title="Generate a strong ${UI.generatedPasswordLength}-character password">${icon(
      "wand",
    )}Generate</button></div>${editing ? html`<p class="hint">Leave blank to keep the current password.</p>` : ""}</div>
<button type="button" id="btn-more-details" class="link-btn disclosure" aria-expanded="${open ? "true" : "false"}" aria-controls="more-details">${icon(
      "chevronRight",
    )}More details</button>
<div id="more-details"${open ? "" : html` class="hidden"`}>
<div class="two"><div class="field"><div class="label-row"><label for="f-project">Project <span class="hint">(optional)</span></label>${infoButtonHtml(
      "project-note",
      PROJECT_NAME_DISCLOSURE,
    )}</div><span id="f-project-tile">${filed && filed.id != null ? projectTile(filed, "xs") : ""}</span>${projectSelectHtml(filed)}</div>
<div class="field"><label for="f-url">URL <span class="hint">(optional)</span></label><input id="f-url" type="url" inputmode="url" placeholder="https://" autocomplete="off" spellcheck="false" value="${
      editing ? secret.url : ""
    }"></div></div>
<p id="project-note" class="hint hidden">${PROJECT_NAME_DISCLOSURE}</p>
<div id="new-project-field" class="field hidden"><label for="f-new-project">New project name</label><input id="f-new-project" type="text" placeholder="e.g. Home" maxlength="${
      UI.maxProjectNameLength
    }" autocomplete="off"></div>
<div class="field"><label for="f-notes">Notes <span class="hint">(optional)</span></label><textarea id="f-notes">${
      editing ? secret.notes : ""
    }</textarea></div>
<div class="field"><div class="label-row"><span class="field-caption">Extra details <span class="hint">(optional)</span></span>${infoButtonHtml(
      "extra-note",
      EXTRA_FIELDS_DISCLOSURE,
    )}</div><p id="extra-note" class="hint hidden">${EXTRA_FIELDS_DISCLOSURE}</p><div id="custom-fields"></div><button type="button" id="btn-add-field" class="btn ghost sm">${icon(
      "plus",
    )}Add field</button></div>
</div>
<div id="form-error" class="error" role="alert"></div>
<div class="form-actions"><button type="submit" id="btn-save" class="btn primary" title="${shortcut} to save" aria-keyshortcuts="${Screens.shortcutKeys(
      PLATFORM,
      "Enter",
    )}">${editing ? "Save changes" : "Create secret"} <span class="kbd" aria-hidden="true">${shortcut}</span></button><button type="button" id="btn-cancel" class="btn" aria-keyshortcuts="Escape" title="Esc to cancel">Cancel</button><span class="hint esc-hint">Esc to cancel</span></div>
</form>`,
  );
  if (PLATFORM === "windows") openDialog(host);
  renderFormFields();
  paintProjectIcons(host);
  wireForm(secret);
  $("f-name").focus();
}

function renderFormFields() {
  const container = $("custom-fields");
  if (!container) return;
  setHtml(
    container,
    html`${state.formFields.map((row, i) => {
      const n = i + 1;
      return html`<div class="custom-field" data-index="${i}"><input class="cf-label" type="text" placeholder="Label" autocomplete="off" maxlength="${
        UI.maxLabelLength
      }" aria-label="Label for extra field ${n}" value="${row.label}"><input class="cf-value" type="${
        row.secret ? "password" : "text"
      }" placeholder="${row.kept ? "Unchanged" : "Value"}" autocomplete="off" maxlength="${UI.maxFieldLength}" aria-label="Value for extra field ${n}" value="${
        row.value
      }"><label class="cf-hide checkbox"><input type="checkbox"${row.secret ? " checked" : ""} aria-label="Hide the value of extra field ${n}"> Hide</label><button type="button" class="icon-btn danger cf-remove" aria-label="Remove extra field ${n}" title="Remove">${icon(
        "trash",
      )}</button></div>`;
    })}`,
  );
  for (const element of container.querySelectorAll(".custom-field")) {
    const i = Number(element.getAttribute("data-index"));
    const label = element.querySelector(".cf-label");
    const value = element.querySelector(".cf-value");
    label.addEventListener("input", () => {
      state.formFields[i] = { ...state.formFields[i], label: label.value };
    });
    value.addEventListener("input", () => {
      state.formFields[i] = Fields.valueEdited(state.formFields[i], value.value);
      value.placeholder = state.formFields[i].kept ? "Unchanged" : "Value";
    });
    element.querySelector(".cf-hide input").addEventListener("change", (event) => {
      state.formFields[i] = Fields.secretToggled(state.formFields[i], event.target.checked);
      renderFormFields();
      const again = container.querySelector(`.custom-field[data-index="${i}"] .cf-hide input`);
      if (again) again.focus();
    });
    element.querySelector(".cf-remove").addEventListener("click", () => {
      state.formFields.splice(i, 1);
      renderFormFields();
    });
  }
}

function addFormField() {
  if (state.formFields.length >= UI.maxCustomFields) {
    setError("form-error", `A secret can have at most ${UI.maxCustomFields} extra fields.`);
    return;
  }
  setError("form-error", "");
  state.formFields.push(Fields.newFormField());
  renderFormFields();
  const rows = $("custom-fields").querySelectorAll(".cf-label");
  rows[rows.length - 1].focus();
}

function showFieldError(inputId, message) {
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

class FieldError extends Error {
  constructor(message, fieldId) {
    super(message);
    this.fieldId = fieldId;
  }
}

// The project a save files the secret under. "New project…" makes the project
// first; a retry of the same form with the same name reuses the project that
// the earlier attempt made instead of asking for it again, which the server
// would refuse because the name is taken now.
async function chosenProject() {
  const value = $("f-project").value;
  if (value === NO_PROJECT) return { action: "clear" };
  if (value !== NEW_PROJECT) return { action: "set", project_id: Number(value) };
  const name = $("f-new-project").value.trim();
  if (!name) throw new FieldError("Give the new project a name, or pick No project.", "f-new-project");
  const run = editorRun;
  if (run && run.createdProject && run.createdProject.name === name) {
    return { action: "set", project_id: run.createdProject.id };
  }
  const id = await call("create_project", { name });
  if (run) run.createdProject = { name, id };
  return { action: "set", project_id: id };
}

function wireForm(secret) {
  const editing = !!secret;
  const form = $("secret-form");
  $("btn-toggle-pw").addEventListener("click", () => togglePasswordInput($("f-password"), $("btn-toggle-pw")));
  $("btn-generate").addEventListener("click", async () => {
    setError("form-error", "");
    try {
      const password = await call("generate_password", { length: UI.generatedPasswordLength, symbols: true });
      const box = $("f-password");
      if (!box) return;
      box.value = password;
      if (box.type === "password") togglePasswordInput(box, $("btn-toggle-pw"));
    } catch (error) {
      setError("form-error", error);
    }
  });
  $("btn-more-details").addEventListener("click", () => toggleDisclosure($("btn-more-details"), $("more-details")));
  $("btn-add-field").addEventListener("click", addFormField);
  $("f-name").addEventListener("input", () => showFieldError("f-name", ""));
  const picker = $("f-project");
  picker.addEventListener("change", () => {
    const isNew = picker.value === NEW_PROJECT;
    showBlock("new-project-field", isNew);
    if (isNew) $("f-new-project").focus();
    const project = state.projects.find((p) => String(p.id) === picker.value);
    setHtml($("f-project-tile"), project ? projectTile(project, "xs") : html``);
    paintProjectIcons($("f-project-tile"));
  });
  $("btn-cancel").addEventListener("click", cancelEditing);
  form.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      event.preventDefault();
      cancelEditing();
    } else if (Screens.isSaveShortcut(event)) {
      event.preventDefault();
      if (typeof form.requestSubmit === "function") form.requestSubmit();
      else $("btn-save").click();
    }
  });
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    saveForm(secret, editing);
  });
}

async function saveForm(secret, editing) {
  setError("form-error", "");
  const rows = state.formFields;
  const form = {
    name: $("f-name").value.trim(),
    username: $("f-username").value,
    password: $("f-password").value,
    url: $("f-url").value.trim(),
    notes: $("f-notes").value,
    fields: Fields.submittedFields(rows),
    project: { action: "clear" },
  };
  if (!form.name) {
    showFieldError("f-name", "Give the secret a name.");
    $("f-name").focus();
    return;
  }
  const needing = Fields.rowsNeedingAValue(rows);
  if (needing.length > 0) {
    setError(
      "form-error",
      `Enter a value for ${needing.map((n) => n.label).join(", ")}. Its stored value was never shown here, so saving now would erase it. ` +
        "To leave it exactly as it was, press Esc to discard this edit. " +
        "To get rid of the field instead, use its Remove button.",
    );
    focusInForm(document.querySelectorAll("#custom-fields .cf-value")[needing[0].index]);
    return;
  }
  const unlabelled = rows.findIndex((r) => String(r.label).trim() === "" && (r.kept || String(r.value) !== ""));
  if (unlabelled >= 0) {
    setError("form-error", "Give every extra field a label, or remove it.");
    focusInForm(document.querySelectorAll("#custom-fields .cf-label")[unlabelled]);
    return;
  }
  if (!editing && !form.password) {
    setError("form-error", "Enter a password or generate one.");
    $("f-password").focus();
    return;
  }
  const run = editorRun;
  const button = $("btn-save");
  setBusy(button, true, "Saving…");
  try {
    form.project = await chosenProject();
    if (editing) {
      if (form.password === "") form.password = null;
      await call("update_secret", { id: secret.id, form });
      if (editorRun !== run) return;
      toast("Changes saved");
    } else {
      const id = await call("create_secret", { form });
      if (editorRun !== run) return;
      state.selected = id;
      toast("Secret created");
    }
  } catch (error) {
    if (editorRun === run && $("form-error")) {
      setError("form-error", error);
      if (error instanceof FieldError) focusInForm($(error.fieldId));
    }
    release(button);
    return;
  }
  editorRun = null;
  state.editing = false;
  state.formFields = [];
  if (PLATFORM === "windows") forgetEditorDialog();
  await refresh();
  renderDetail();
}

function cancelEditing() {
  editorRun = null;
  state.editing = false;
  state.formFields = [];
  if (PLATFORM === "windows") forgetEditorDialog();
  renderDetail();
  if (PLATFORM === "windows") {
    const back = firstVisible("btn-edit", "btn-new");
    if (back) back.focus();
  }
}

// ---------------------------------------------------------------------------
// The waiting import and late answers

function forgetWaitingImport() {
  state.toolRun += 1;
  if (state.importWaiting) {
    state.importWaiting = false;
    cancelWaitingImport(state.importToken);
    state.importToken = null;
  }
}

function cancelWaitingImport(token) {
  call("cancel_import", { token }).catch((error) => {
    const code = error && error.code;
    if (code !== "vault_locked" && code !== "signed-out") toast(errorText(error));
  });
}

function stillOn(visit) {
  return state.toolRun === visit;
}

// ---------------------------------------------------------------------------
// Project tiles and pictures

const projectPictures = new Map();
let pictureGeneration = 0;

function projectTile(project, size) {
  const name = (project && project.name) || "";
  const letter = name.trim() ? Array.from(name.trim())[0].toUpperCase() : "?";
  const hash = project && typeof project.icon === "string" ? project.icon : "";
  const classes = ["avatar", "project", size].filter(Boolean).join(" ");
  const url = hash ? projectPictures.get(hash) : undefined;
  return html`<span class="${classes}${url ? " has-picture" : ""}" style="--h: ${hashHue(name.trim())}"${
    hash ? html` data-icon="${hash}"` : ""
  } aria-hidden="true">${url ? html`<img alt="" src="${url}">` : letter}</span>`;
}

function paintProjectIcons(root) {
  if (!root) return;
  for (const tile of root.querySelectorAll("[data-icon]")) {
    const url = projectPictures.get(tile.getAttribute("data-icon"));
    if (!url || tile.querySelector("img")) continue;
    const img = document.createElement("img");
    img.alt = "";
    img.src = url;
    tile.classList.add("has-picture");
    // The picture takes the letter's place.
    tile.replaceChildren(img);
  }
}

function forgetProjectIcons() {
  dropNewProjectPicture();
  pictureGeneration += 1;
  for (const url of projectPictures.values()) URL.revokeObjectURL(url);
  projectPictures.clear();
}

async function loadProjectIcons() {
  const generation = pictureGeneration;
  const missing = Screens.projectIconHashes(state.projects, state.secrets).filter((h) => !projectPictures.has(h));
  if (missing.length === 0) return;
  let pictures;
  try {
    pictures = await call("project_icons", { hashes: missing });
  } catch {
    console.warn("could not fetch the project pictures");
    return;
  }
  if (generation !== pictureGeneration || !Array.isArray(pictures)) return;
  for (const { hash, png } of pictures) {
    if (projectPictures.has(hash)) continue;
    try {
      const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
      projectPictures.set(hash, URL.createObjectURL(new Blob([bytes], { type: "image/png" })));
    } catch {
      // a picture that cannot be read stays the lettered tile
    }
  }
  paintProjectIcons(document.body);
}

// ---------------------------------------------------------------------------
// The projects panel, the New project dialog and the delete confirmation

const PROJECTS_NOTE =
  "Group your secrets under headings. Deleting a project keeps its secrets. Its name and picture are not encrypted, so the server can see them, and which secrets are filed under it.";
const PROJECT_NAME_MISSING = "Give the project a name.";

// The picture chosen in the New project dialog: {hash, png, url} or null.
let newProjectPicture = null;
// One opening of the New project dialog: a pick answered after it closed is dropped.
let newProjectRun = 0;
let newProjectOpener = null;
// The project the delete confirmation is open for, and who opened it.
let projectDeleting = null;

function canSetProjectIcons() {
  return !!state.capabilities && state.capabilities.project_icons === true;
}

function base64Bytes(text) {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}

function pictureUrl(png) {
  return URL.createObjectURL(new Blob([base64Bytes(png)], { type: "image/png" }));
}

function renderProjectsPanel() {
  noteScreen("projects");
  closeAccountSheet({ restoreFocus: false });
  state.selected = null;
  state.editing = false;
  state.showingInvites = false;
  state.showingProjects = true;
  state.projectRow = null;
  syncInvitesView();
  renderList();
  showDetailScreen();
  drawProjectsPanel({ focus: "#btn-project-new" });
}

function projectCountText(project) {
  const n = Number(project.secret_count) || 0;
  return n === 0 ? "No secrets" : plural(n, "secret");
}

function projectRowHtml(project) {
  const tile = projectTile(project, "md");
  const open = state.projectRow && state.projectRow.id === project.id && state.projectRow.mode === "rename";
  const lead = canSetProjectIcons()
    ? html`<button type="button" class="project-picture" data-picture="${project.id}" aria-haspopup="menu" aria-expanded="false" aria-label="Picture for ${project.name}" title="Picture">${tile}</button>`
    : tile;
  if (open) {
    return html`<li class="project-row renaming" data-project-row="${project.id}">${lead}<form id="project-form" class="project-form" novalidate><input id="project-name" type="text" value="${project.name}" aria-label="New name for ${project.name}" autocomplete="off" spellcheck="false" maxlength="${UI.maxProjectNameLength}" placeholder="e.g. Home"><button type="submit" id="btn-project-save" class="btn primary sm">Save</button><button type="button" class="btn sm" data-cancel-row="${project.id}">Cancel</button></form></li>`;
  }
  return html`<li class="project-row" data-project-row="${project.id}">${lead}<span class="who">${project.name}</span><span class="people-status">${projectCountText(
    project,
  )}</span><span class="project-actions"><button type="button" class="btn sm" data-rename="${project.id}" aria-label="Rename ${project.name}">Rename<span class="ell">…</span></button><button type="button" class="btn sm danger" data-delete="${project.id}" aria-label="Delete ${project.name}">Delete<span class="ell">…</span></button></span></li>`;
}

function drawProjectsPanel({ focus = null } = {}) {
  forgetWaitingImport();
  closeRowMenu();
  const rows =
    state.projects.length === 0
      ? html`<li class="list-empty">No projects yet. Make one here, or from the Project box when you add a secret.</li>`
      : html`${state.projects.map(projectRowHtml)}`;
  setHtml(
    $("detail"),
    html`<section class="card projects-panel" aria-labelledby="projects-title"><h2 id="projects-title" class="card-title pane-title">${icon(
      "folder",
    )}Projects</h2><p class="hint projects-note">${PROJECTS_NOTE}</p><div id="projects-error" class="error" role="alert"></div><ul id="project-list" class="project-list">${rows}</ul><div class="form-actions"><button type="button" id="btn-project-new" class="btn primary">${icon(
      "plus",
    )}New project</button><button type="button" id="btn-projects-done" class="btn">Done</button></div></section>`,
  );
  paintProjectIcons($("detail"));
  wireProjectsPanel();
  if (focus) {
    const target = document.querySelector(focus) || $("btn-project-new");
    if (target) target.focus();
  }
}

function projectById(id) {
  return state.projects.find((p) => String(p.id) === String(id)) || null;
}

function wireProjectsPanel() {
  const panel = $("detail");
  for (const button of panel.querySelectorAll("[data-rename]")) {
    button.addEventListener("click", () => {
      setError("projects-error", "");
      const project = projectById(button.getAttribute("data-rename"));
      if (!project) return;
      state.projectRow = { id: project.id, mode: "rename" };
      drawProjectsPanel();
      const box = $("project-name");
      if (box) {
        box.focus();
        box.select();
      }
    });
  }
  for (const button of panel.querySelectorAll("[data-delete]")) {
    button.addEventListener("click", () => openProjectDeleteDialog(Number(button.getAttribute("data-delete")), button));
  }
  for (const button of panel.querySelectorAll("[data-picture]")) {
    button.addEventListener("click", () => openProjectPictureMenu(button, Number(button.getAttribute("data-picture"))));
  }
  const form = $("project-form");
  if (form) {
    const id = state.projectRow && state.projectRow.id;
    const closeRow = (clearError) => {
      state.projectRow = null;
      if (clearError) setError("projects-error", "");
      drawProjectsPanel({ focus: `[data-rename="${id}"]` });
    };
    form.querySelector("[data-cancel-row]").addEventListener("click", () => closeRow(true));
    form.addEventListener("keydown", (event) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      closeRow(false);
    });
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      const box = $("project-name");
      const name = box.value.trim();
      if (!name) {
        setError("projects-error", PROJECT_NAME_MISSING);
        box.focus();
        return;
      }
      runProjectAction("rename_project", { id, name }, $("btn-project-save"), "Project renamed", () => `[data-rename="${id}"]`);
    });
  }
  $("btn-project-new").addEventListener("click", () => openNewProjectDialog($("btn-project-new")));
  $("btn-projects-done").addEventListener("click", () => {
    state.showingProjects = false;
    state.projectRow = null;
    renderList();
    renderDetail();
  });
}

async function runProjectAction(command, args, button, successMessage, focusAfter) {
  setError("projects-error", "");
  setBusy(button, true);
  try {
    await call(command, args);
  } catch (error) {
    setError("projects-error", error);
    release(button);
    return false;
  }
  state.projectRow = null;
  await refresh();
  if (state.showingProjects) drawProjectsPanel({ focus: focusAfter() });
  toast(successMessage);
  return true;
}

function openProjectPictureMenu(button, id) {
  const project = projectById(id);
  if (!project) return;
  const has = typeof project.icon === "string" && project.icon !== "";
  const items = [{ label: has ? "Change picture…" : "Choose picture…", icon: "upload", run: () => pickProjectPicture(id) }];
  if (has) items.push({ label: "Remove picture", icon: "trash", run: () => removeProjectPicture(id) });
  openRowMenu(button, items);
}

async function changeProjectPicture(command, id, successMessage) {
  setError("projects-error", "");
  let answer;
  try {
    answer = await call(command, { id });
  } catch (error) {
    setError("projects-error", error);
    return;
  }
  if (command === "pick_project_icon" && answer == null) return;
  toast(successMessage);
  await refresh();
  if (state.showingProjects) drawProjectsPanel({ focus: `[data-picture="${id}"]` });
}

function pickProjectPicture(id) {
  return changeProjectPicture("pick_project_icon", id, "Picture set");
}

function removeProjectPicture(id) {
  return changeProjectPicture("clear_project_icon", id, "Picture removed");
}

// The New project dialog

function dropNewProjectPicture() {
  if (newProjectPicture && newProjectPicture.url && projectPictures.get(newProjectPicture.hash) !== newProjectPicture.url) {
    URL.revokeObjectURL(newProjectPicture.url);
  }
  newProjectPicture = null;
}

function paintNewProjectPicture() {
  const name = $("project-new-name").value.trim();
  const tile = $("project-new-tile");
  tile.style.setProperty("--h", String(hashHue(name)));
  const picture = newProjectPicture;
  tile.classList.toggle("has-picture", !!picture);
  tile.textContent = "";
  if (picture) {
    const img = document.createElement("img");
    img.alt = "";
    img.src = picture.url;
    tile.appendChild(img);
  } else {
    tile.textContent = name ? Array.from(name)[0].toUpperCase() : "?";
  }
  const pick = $("project-new-pick");
  pick.setAttribute("aria-label", picture ? "Change picture" : "Add picture");
  pick.classList.toggle("is-picked", !!picture);
  $("project-new-picked").hidden = !picture;
}

function syncNewProjectCreate() {
  const create = $("btn-project-new-create");
  if (create.getAttribute("aria-busy") === "true") return;
  create.disabled = $("project-new-name").value.trim() === "";
}

function openNewProjectDialog(opener) {
  newProjectRun += 1;
  newProjectOpener = opener || null;
  dropNewProjectPicture();
  const box = $("project-new-name");
  box.value = "";
  box.maxLength = UI.maxProjectNameLength;
  setError("project-new-error", "");
  setBusy($("btn-project-new-create"), false);
  const area = $("project-new-picture");
  area.hidden = !canSetProjectIcons();
  paintNewProjectPicture();
  syncNewProjectCreate();
  openDialog($("project-new-dialog"));
  box.focus();
}

function closeNewProjectDialog({ restoreFocus = true } = {}) {
  newProjectRun += 1;
  const dialog = $("project-new-dialog");
  closeDialog(dialog);
  dropNewProjectPicture();
  const opener = newProjectOpener;
  newProjectOpener = null;
  if (restoreFocus && opener && opener.isConnected) opener.focus();
}

async function pickNewProjectPicture() {
  setError("project-new-error", "");
  const run = newProjectRun;
  let picture;
  try {
    picture = await call("pick_new_project_icon");
  } catch (error) {
    if (run === newProjectRun) setError("project-new-error", error);
    return;
  }
  if (picture == null || run !== newProjectRun) return;
  dropNewProjectPicture();
  newProjectPicture = { hash: picture.hash, png: picture.png, url: pictureUrl(picture.png) };
  paintNewProjectPicture();
  $("project-new-pick").focus();
}

async function submitNewProject(event) {
  event.preventDefault();
  const box = $("project-new-name");
  const name = box.value.trim();
  if (!name) {
    setError("project-new-error", PROJECT_NAME_MISSING);
    box.focus();
    return;
  }
  setError("project-new-error", "");
  const create = $("btn-project-new-create");
  setBusy(create, true);
  const run = newProjectRun;
  const picture = canSetProjectIcons() ? newProjectPicture : null;
  let id;
  let problem = null;
  try {
    if (picture) {
      const created = await call("create_project_with_icon", { name, image: Array.from(base64Bytes(picture.png)) });
      id = created.id;
      if (created.icon_error) {
        problem = `The project was created, but its picture was not saved: ${created.icon_error}`;
      } else if (!projectPictures.has(picture.hash)) {
        // The stored picture is the one on screen: no need to fetch it again.
        projectPictures.set(picture.hash, picture.url);
        if (newProjectPicture === picture) newProjectPicture = null;
      }
    } else {
      id = await call("create_project", { name });
    }
  } catch (error) {
    if (run === newProjectRun) {
      setError("project-new-error", error);
      release(create);
    }
    return;
  }
  if (run !== newProjectRun) return;
  closeNewProjectDialog({ restoreFocus: false });
  release(create);
  state.projectRow = null;
  await refresh();
  if (state.showingProjects) {
    drawProjectsPanel({ focus: `[data-rename="${id}"]` });
    if (problem) setError("projects-error", problem);
  } else if (problem) {
    setError("main-error", problem);
  }
  toast("Project created");
}

// The delete confirmation

function writeWithName(element, before, name, after) {
  element.textContent = before;
  const bold = document.createElement("b");
  bold.textContent = name;
  element.append(bold, after);
}

function syncProjectDelete() {
  if (!projectDeleting) return;
  const { project } = projectDeleting;
  const box = $("project-delete-name");
  const typed = box.value;
  const matches = Screens.namesProject(typed, project.name);
  $("btn-project-delete-confirm").disabled = !matches;
  const hint = $("project-delete-hint");
  if (typed === "") writeWithName(hint, "Type ", project.name, " exactly.");
  else if (matches) hint.textContent = "That matches — Delete project is ready.";
  else writeWithName(hint, "Doesn't match ", project.name, " yet.");
  if (typed !== "" && !matches) box.setAttribute("aria-invalid", "true");
  else box.removeAttribute("aria-invalid");
}

function openProjectDeleteDialog(id, opener) {
  const project = projectById(id);
  if (!project) return;
  projectDeleting = { project, opener };
  writeWithName(
    $("project-delete-lead"),
    "",
    project.name,
    ` holds ${plural(Number(project.secret_count) || 0, "secret")}. They are kept and simply stop being grouped; only the heading goes.`,
  );
  setError("project-delete-error", "");
  const box = $("project-delete-name");
  box.value = "";
  box.setAttribute("aria-label", `Type ${project.name} to confirm deleting it`);
  box.maxLength = UI.maxProjectNameLength;
  const confirm = $("btn-project-delete-confirm");
  setBusy(confirm, false);
  confirm.disabled = true;
  syncProjectDelete();
  openDialog($("project-delete-dialog"));
  box.focus();
}

function closeProjectDeleteDialog({ restoreFocus = true } = {}) {
  const deleting = projectDeleting;
  projectDeleting = null;
  closeDialog($("project-delete-dialog"));
  if (restoreFocus && deleting && deleting.opener && deleting.opener.isConnected) deleting.opener.focus();
}

async function submitProjectDelete(event) {
  event.preventDefault();
  const deleting = projectDeleting;
  if (!deleting) return;
  const { project } = deleting;
  const box = $("project-delete-name");
  if (!Screens.namesProject(box.value, project.name)) {
    const error = $("project-delete-error");
    error.textContent = "";
    writeWithName(error, "That is not the whole name. Type ", project.name, " exactly, or cancel.");
    box.focus();
    return;
  }
  setError("project-delete-error", "");
  const confirm = $("btn-project-delete-confirm");
  setBusy(confirm, true);
  const at = state.projects.findIndex((p) => p.id === project.id);
  const after = state.projects[at + 1] || state.projects[at - 1] || null;
  try {
    await call("delete_project", { id: project.id });
  } catch (error) {
    if (projectDeleting === deleting) setError("project-delete-error", error);
    release(confirm);
    return;
  }
  state.projectRow = null;
  await refresh();
  if (projectDeleting === deleting) closeProjectDeleteDialog({ restoreFocus: false });
  release(confirm);
  if (state.showingProjects) drawProjectsPanel({ focus: after ? `[data-rename="${after.id}"]` : "#btn-project-new" });
  toast("Project deleted");
}

function wireProjectDialogs() {
  on("project-new-form", "submit", submitNewProject);
  submitOnEnter($("project-new-form"), $("project-new-name"));
  on("project-new-name", "input", () => {
    syncNewProjectCreate();
    if (!newProjectPicture) paintNewProjectPicture();
  });
  on("project-new-pick", "click", pickNewProjectPicture);
  on("btn-project-new-change", "click", pickNewProjectPicture);
  on("btn-project-new-remove", "click", () => {
    dropNewProjectPicture();
    paintNewProjectPicture();
    $("project-new-pick").focus();
  });
  on("btn-project-new-cancel", "click", () => closeNewProjectDialog());
  on("project-new-dialog", "cancel", (event) => {
    event.preventDefault();
    closeNewProjectDialog();
  });
  on("project-delete-form", "submit", submitProjectDelete);
  submitOnEnter($("project-delete-form"), $("project-delete-name"));
  on("project-delete-name", "input", syncProjectDelete);
  on("btn-project-delete-cancel", "click", () => closeProjectDeleteDialog());
  on("project-delete-dialog", "cancel", (event) => {
    event.preventDefault();
    closeProjectDeleteDialog();
  });
}

// ---------------------------------------------------------------------------
// Account tool forms: export, import, passphrase change

const IMPORT_SOURCES = ["zorvic export", "Bitwarden", "1Password", "Chrome", "Apple Passwords"];
const IMPORT_PROGRESS_POLL_MS = 250;
const IMPORT_LIST_OPEN_UP_TO = 20;
const REPEAT_MISMATCH = "This does not match the passphrase above.";

// A form whose submit button may be disabled still submits on Enter in one of
// its boxes, so that the submit can say what is missing.
function submitOnEnter(form, ...inputs) {
  for (const input of inputs) {
    input.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" || event.isComposing) return;
      event.preventDefault();
      form.requestSubmit();
    });
  }
}

function openToolForm(title) {
  takeOverPaneForAccountTool(title);
  clearReveals();
  closeRowMenu();
}

function closeToolForm() {
  state.editing = false;
  state.exportReady = null;
  renderDetail();
  showListScreen();
}

// Export

function exportCounts() {
  let own = 0;
  let shared = 0;
  for (const secret of state.secrets) {
    if (secret.error) continue;
    if (secret.is_owner) own += 1;
    else shared += 1;
  }
  return { own, shared };
}

function exportFormState(account, file, repeat) {
  const fileMessage = file !== "" && file === account ? "Use a different passphrase from your account passphrase." : "";
  const repeatMessage = repeat !== "" && repeat !== file && !file.startsWith(repeat) ? REPEAT_MISMATCH : "";
  const ready = account !== "" && Array.from(file).length >= UI.minPasswordLength && repeat === file && file !== account;
  return { fileMessage, repeatMessage, ready };
}

function renderExportForm() {
  noteScreen("export");
  openToolForm("Export vault");
  state.exportReady = null;
  const counts = exportCounts();
  setHtml(
    $("detail"),
    html`<form id="export-form" class="card form tool-form" novalidate aria-labelledby="export-title">
<h2 id="export-title" class="card-title pane-title">Export vault</h2>
<p class="hint card-lead">One encrypted file with all your secrets, which opens without this server or app. Anyone with the file and its passphrase can read every secret.</p>
<h3 class="label-caps">Confirm it is you</h3>
<div class="field"><label for="ex-account">Account passphrase</label>${secretInputHtml("ex-account", "current-password", "ex-account-error")}<p id="ex-account-error" class="field-error" role="alert"></p></div>
<h3 class="label-caps">Lock the file</h3>
<div class="field"><label for="ex-new">File passphrase</label>${secretInputHtml("ex-new", "new-password", "ex-new-error ex-new-hint")}<p id="ex-new-error" class="field-error" role="alert"></p><p id="ex-new-hint" class="hint">At least ${
      UI.minPasswordLength
    } characters, not your account passphrase. Keep it apart from the file: without it, nobody can open the file, not even you.</p></div>
<div class="field"><label for="ex-confirm">Repeat file passphrase</label>${secretInputHtml("ex-confirm", "new-password", "ex-confirm-error")}<p id="ex-confirm-error" class="field-error" role="alert"></p></div>
${
  counts.shared > 0
    ? html`<div class="field"><label class="checkbox"><input type="checkbox" id="ex-shared" aria-describedby="ex-shared-hint"><span>Include the ${plural(
        counts.shared,
        "secret",
      )} shared with me</span></label><p id="ex-shared-hint" class="hint">They belong to the people who shared them. Leave this off unless your backup needs them.</p></div>`
    : ""
}
<div id="ex-error" class="error" role="alert"></div>
<div class="form-actions"><button type="submit" id="btn-ex-save" class="btn primary" disabled></button><button type="button" id="btn-ex-cancel" class="btn">Cancel</button></div>
</form>`,
  );
  const form = $("export-form");
  wireSecretInputs(form);
  const update = () => updateExportForm(counts);
  for (const id of ["ex-account", "ex-new", "ex-confirm"]) $(id).addEventListener("input", update);
  $("ex-account").addEventListener("input", () => setError("ex-account-error", ""));
  const shared = $("ex-shared");
  if (shared) shared.addEventListener("change", update);
  submitOnEnter(form, $("ex-account"), $("ex-new"), $("ex-confirm"));
  $("btn-ex-cancel").addEventListener("click", closeToolForm);
  form.addEventListener("submit", (event) => submitExport(event, counts));
  update();
  $("ex-account").focus();
}

function updateExportForm(counts) {
  const now = exportFormState($("ex-account").value, $("ex-new").value, $("ex-confirm").value);
  $("ex-new-error").textContent = now.fileMessage;
  $("ex-confirm-error").textContent = now.repeatMessage;
  const button = $("btn-ex-save");
  if (button.getAttribute("aria-busy") === "true") return;
  const shared = $("ex-shared");
  const total = counts.own + (shared && shared.checked ? counts.shared : 0);
  setHtml(button, html`${icon("download")}${total > 0 ? `Export ${plural(total, "secret")}` : "Export"}`);
  button.disabled = !now.ready;
}

async function submitExport(event, counts) {
  event.preventDefault();
  setError("ex-error", "");
  const account = $("ex-account").value;
  const file = $("ex-new").value;
  const repeat = $("ex-confirm").value;
  if (!exportFormState(account, file, repeat).ready) {
    if (repeat !== file) $("ex-confirm-error").textContent = REPEAT_MISMATCH;
    return;
  }
  const visit = state.toolRun;
  const button = $("btn-ex-save");
  const shared = $("ex-shared");
  setBusy(button, true, "Encrypting…");
  let result;
  try {
    result = await call("export_vault", {
      accountPassphrase: account,
      exportPassphrase: file,
      includeShared: !!(shared && shared.checked),
    });
  } catch (error) {
    if (!stillOn(visit)) return;
    release(button);
    updateExportForm(counts);
    const code = error && error.code;
    if (code === "locked") {
      setError("ex-account-error", error);
      $("ex-account").focus();
    } else {
      setError("ex-error", code === "throttled" ? retryLater(error) : error);
    }
    return;
  }
  if (!stillOn(visit)) return;
  // The passphrases have done their job.
  for (const id of ["ex-account", "ex-new", "ex-confirm"]) $(id).value = "";
  state.exportReady = result;
  button.textContent = "Choose where to save…";
  await saveExport();
}

async function saveExport() {
  const ready = state.exportReady;
  if (!ready) return;
  const visit = state.toolRun;
  const retry = $("btn-ex-retry");
  if (retry) setBusy(retry, true, "Choose where to save…");
  let path;
  try {
    path = await call("save_export_file", { contents: ready.contents });
  } catch (error) {
    if (stillOn(visit)) renderExportPending(error);
    return;
  }
  if (!stillOn(visit)) return;
  if (path == null) {
    renderExportPending(null);
    return;
  }
  state.exportReady = null;
  renderExportDone(ready, path);
}

function renderExportPending(failure) {
  const ready = state.exportReady;
  if (!ready) return;
  setHtml(
    $("detail"),
    html`<section class="card tool-result" aria-labelledby="export-pending-title"><h2 id="export-pending-title" class="card-title pane-title">Not saved yet</h2><p class="card-lead">Your backup of ${plural(
      Number(ready.exported) || 0,
      "secret",
    )} is encrypted and ready. Choose where to save it, or discard it.</p><div id="ex-error" class="error" role="alert"></div><div class="form-actions"><button type="button" id="btn-ex-retry" class="btn primary">${icon(
      "download",
    )}Save file…</button><button type="button" id="btn-ex-discard" class="btn">Discard</button></div></section>`,
  );
  // The failure as it came: a save that failed says so in the native side's words.
  $("ex-error").textContent = failure ? (typeof failure.message === "string" ? failure.message : String(failure)) : "";
  $("btn-ex-retry").addEventListener("click", saveExport);
  $("btn-ex-discard").addEventListener("click", closeToolForm);
  $("btn-ex-retry").focus();
}

function fileNameOf(path) {
  const text = String(path);
  return text.slice(Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\")) + 1);
}

function renderExportDone(result, path) {
  const skipped = Array.isArray(result.skipped) ? result.skipped : [];
  setHtml(
    $("detail"),
    html`<section class="card tool-result ok" aria-labelledby="export-done-title"><h2 id="export-done-title" class="card-title pane-title">${icon(
      "check",
    )}Backup saved</h2><p class="card-lead">${plural(Number(result.exported) || 0, "secret")} saved to <b>${fileNameOf(
      path,
    )}</b>.</p><p class="saved-path mono">${path}</p>${
      skipped.length > 0
        ? html`<div class="notice danger" role="alert">${icon("alert")}<span>${plural(skipped.length, "secret")} could not be opened and ${
            skipped.length === 1 ? "is" : "are"
          } not in the file: ${skipped.join(", ")}</span></div>`
        : ""
    }<div class="notice">${icon("lock")}<span>Keep the file and its passphrase in different places. Anyone who has both can read every secret in it.</span></div><div class="form-actions"><button type="button" id="btn-ex-done" class="btn primary">Done</button></div></section>`,
  );
  $("btn-ex-done").addEventListener("click", closeToolForm);
  $("btn-ex-done").focus();
}

// Import

function cancelImport() {
  closeToolForm();
}

function renderImportForm() {
  noteScreen("import");
  openToolForm("Import");
  drawImportChooser();
}

function drawImportChooser() {
  setHtml(
    $("detail"),
    html`<section class="card tool-form" aria-labelledby="import-title"><h2 id="import-title" class="card-title pane-title">Import</h2><p class="hint card-lead">Import a zorvic export, or a CSV from Bitwarden, 1Password, Chrome or Apple Passwords. You check everything before anything is saved.</p><ul id="sources" class="src-chips" aria-label="Files it can read">${IMPORT_SOURCES.map(
      (name) => html`<li class="src-chip">${name}</li>`,
    )}</ul><div id="im-error" class="error" role="alert"></div><div class="form-actions"><button type="button" id="btn-im-choose" class="btn primary">${icon(
      "folder",
    )}Choose file…</button><button type="button" id="btn-im-cancel" class="btn">Cancel</button></div></section>`,
  );
  $("btn-im-choose").addEventListener("click", chooseImportFile);
  $("btn-im-cancel").addEventListener("click", cancelImport);
  $("btn-im-choose").focus();
}

async function chooseImportFile() {
  setError("im-error", "");
  const button = $("btn-im-choose");
  setBusy(button, true, "Reading…");
  const visit = state.toolRun;
  let file;
  try {
    file = await call("pick_import_file");
  } catch (error) {
    if (stillOn(visit)) setError("im-error", error);
    release(button);
    return;
  }
  release(button);
  if (file == null || !stillOn(visit)) return;
  state.importWaiting = true;
  if (file.kind === "zorvic_export") {
    renderImportPassphrase(file);
    return;
  }
  setBusy(button, true, "Reading…");
  try {
    const preview = await call("prepare_picked_import", { passphrase: null });
    showPreviewIfStillOn(visit, file, preview);
  } catch (error) {
    if (stillOn(visit)) setError("im-error", error);
  }
  release(button);
}

function renderImportPassphrase(file) {
  setHtml(
    $("detail"),
    html`<form id="import-passphrase-form" class="card form tool-form" novalidate aria-labelledby="import-title"><h2 id="import-title" class="card-title pane-title">Unlock ${
      file.file_name
    }</h2><p class="hint card-lead">This is a zorvic export. It opens with the file passphrase chosen when it was made.</p><div class="field"><label for="im-passphrase">File passphrase</label>${secretInputHtml(
      "im-passphrase",
      "off",
      "im-passphrase-error",
    )}<p id="im-passphrase-error" class="field-error" role="alert"></p></div><div id="im-error" class="error" role="alert"></div><div class="form-actions"><button type="submit" id="btn-im-open" class="btn primary" disabled>${icon(
      "lock",
    )}Open file</button><button type="button" id="btn-im-choose" class="btn">Choose another file…</button></div></form>`,
  );
  const form = $("import-passphrase-form");
  const box = $("im-passphrase");
  wireSecretInputs(form);
  box.addEventListener("input", () => {
    setError("im-passphrase-error", "");
    $("btn-im-open").disabled = box.value === "";
  });
  $("btn-im-choose").addEventListener("click", () => {
    forgetWaitingImport();
    drawImportChooser();
    chooseImportFile();
  });
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    if (box.value !== "") openImportExport(file, box.value);
  });
  box.focus();
}

async function openImportExport(file, passphrase) {
  setError("im-error", "");
  const button = $("btn-im-open");
  setBusy(button, true, "Opening…");
  const visit = state.toolRun;
  try {
    const preview = await call("prepare_picked_import", { passphrase });
    showPreviewIfStillOn(visit, file, preview);
  } catch (error) {
    if (!stillOn(visit)) return;
    if (error && error.code === "locked") {
      setError("im-passphrase-error", error);
      $("im-passphrase").focus();
      $("im-passphrase").select();
    } else {
      setError("im-error", error);
    }
  }
  release(button);
}

function showPreviewIfStillOn(visit, file, preview) {
  if (!stillOn(visit)) {
    // Nobody is looking at it, and it holds every password in the file.
    cancelWaitingImport(preview.token);
    return;
  }
  state.importToken = preview.token;
  renderImportPreview(file, preview);
}

function importFactsHtml(preview) {
  const facts = [];
  const inVault = Number(preview.in_vault) || 0;
  const repeated = Number(preview.repeated_in_file) || 0;
  const created = Array.isArray(preview.new_projects) ? preview.new_projects : [];
  const projectRoom = importRoom(preview.project_room);
  if (inVault > 0) facts.push(`${inVault} ${inVault === 1 ? "entry is" : "entries are"} already in your vault.`);
  if (repeated > 0) facts.push(`${repeated} ${repeated === 1 ? "entry repeats" : "entries repeat"} an earlier one in the file.`);
  if (created.length > 0) facts.push(`Creates ${created.length > 1 ? "the projects" : "the project"} ${created.join(", ")}.`);
  if (projectRoom !== null && created.length > projectRoom) {
    facts.push(
      `This account has room for ${projectRoom} more ${projectRoom === 1 ? "project" : "projects"}. The import will stop when it needs another.`,
    );
  }
  return html`${facts.map((f) => html`<p class="hint import-fact">${f}</p>`)}`;
}

function importEntryHtml(entry) {
  const note = entry.repeated_in_file ? "(repeats an earlier entry)" : entry.already_in_vault ? "(already in your vault)" : "";
  return html`<li class="import-entry"><span class="import-name">${entry.name}</span>${
    entry.username ? html` <span class="hint">${entry.username}</span>` : ""
  }${entry.project ? html` <span class="hint">in ${entry.project}</span>` : ""}${note ? html` <span class="hint">${note}</span>` : ""}</li>`;
}

function renderImportPreview(file, preview) {
  const entries = Array.isArray(preview.entries) ? preview.entries : [];
  const problems = Array.isArray(preview.problems) ? preview.problems : [];
  const inVault = Number(preview.in_vault) || 0;
  const sites = Number(preview.named_after_sites) || 0;
  const where = preview.source === "csv" ? "Line" : "Entry";
  const sitesLine =
    sites === 1 ? "1 of these names is the address of the site it is for. " : sites > 1 ? `${sites} of these names are the addresses of their sites. ` : "";
  setHtml(
    $("detail"),
    html`<form id="import-preview-form" class="card form tool-form" novalidate aria-labelledby="import-title"><h2 id="import-title" class="card-title pane-title">Import</h2>
<p class="import-count">${plural(Number(preview.to_import) || 0, "new secret")}</p>
<p class="import-from">to import from <b>${file.file_name}</b></p>
${importFactsHtml(preview)}
<p id="im-room" class="hint"></p>
${
  inVault > 0
    ? html`<label class="checkbox"><input type="checkbox" id="im-existing"><span>Import ${inVault === 1 ? "it" : "them"} anyway</span></label>`
    : ""
}
<p class="hint">${sitesLine}Names and project names are stored where the server can read them, as they are for every secret. To keep one private, change it in the file before importing: renaming it afterwards is too late.</p>
${
  problems.length > 0
    ? html`<section class="import-section problems" aria-labelledby="im-problems-title"><h3 id="im-problems-title">${icon("alert")}${plural(
        problems.length,
        "entry",
        "entries",
      )} cannot be imported</h3><ul>${problems.map((p) => html`<li>${where} ${p.row}, ${p.name}: ${p.reason}</li>`)}</ul></section>`
    : ""
}
${
  entries.length > 0
    ? html`<details class="import-section entries"${entries.length <= IMPORT_LIST_OPEN_UP_TO ? " open" : ""}><summary>What was found</summary><ul>${entries.map(
        importEntryHtml,
      )}</ul></details>`
    : ""
}
<div id="im-progress" class="import-progress" hidden><div class="progress" aria-hidden="true"><span id="im-progress-bar"></span></div><p id="im-progress-text" role="status"></p></div>
<div id="im-error" class="error" role="alert"></div>
<div class="form-actions"><button type="submit" id="btn-im-run" class="btn primary"></button><button type="button" id="btn-im-cancel" class="btn">Cancel</button></div></form>`,
  );
  const box = $("im-existing");
  const chosenCount = () => (box && box.checked ? Number(preview.to_import_with_existing) || 0 : Number(preview.to_import) || 0);
  const update = () => {
    const n = chosenCount();
    const button = $("btn-im-run");
    if (button.getAttribute("aria-busy") !== "true") {
      button.disabled = n === 0;
      setHtml(button, html`${icon("check")}${n === 0 ? "Nothing to import" : `Import ${plural(n, "secret")}`}`);
    }
    const room = importRoom(preview.room);
    $("im-room").textContent =
      room !== null && n > room ? `This account has room for ${room} more. The import will stop when it is full.` : "";
  };
  if (box) box.addEventListener("change", update);
  update();
  $("btn-im-cancel").addEventListener("click", cancelImport);
  $("import-preview-form").addEventListener("submit", (event) => {
    event.preventDefault();
    if (chosenCount() > 0) runImport(file, preview, !!(box && box.checked), update);
  });
  $("btn-im-run").focus({ preventScroll: true });
}

async function runImport(file, preview, includeExisting, update) {
  setError("im-error", "");
  const button = $("btn-im-run");
  const cancel = $("btn-im-cancel");
  const box = $("im-existing");
  setBusy(button, true, "Importing…");
  const visit = state.toolRun;
  cancel.disabled = true;
  if (box) box.disabled = true;
  const total = includeExisting ? preview.to_import_with_existing : preview.to_import;
  drawImportProgress({ saved: 0, total });
  let finished = false;
  followImportProgress(() => finished || !stillOn(visit)).catch(() => console.warn("import progress stopped"));
  // Running lets go of the file on the native side, whatever comes of it.
  state.importWaiting = false;
  state.importToken = null;
  let outcome = null;
  let failure = null;
  try {
    outcome = await call("run_import", { token: preview.token, includeExisting });
  } catch (error) {
    failure = error;
  }
  finished = true;
  if (outcome) {
    if (stillOn(visit)) renderImportDone(file, preview, outcome);
    else toast(importResultMessage(file, preview, outcome));
    refresh();
    return;
  }
  if (stillOn(visit)) {
    setError("im-error", failure);
    $("im-progress").hidden = true;
    // A run refused before it took the entries (another run still going)
    // leaves them on the native side under this token: the person can run it
    // again, and leaving lets go of them.
    state.importWaiting = true;
    state.importToken = preview.token;
  } else {
    toast(`The import from ${file.file_name} did not run: ${errorText(failure)}`);
  }
  if (button.isConnected) {
    release(button);
    update();
  }
  if (cancel.isConnected) cancel.disabled = false;
  if (box && box.isConnected) box.disabled = false;
}

async function followImportProgress(stop) {
  while (!stop()) {
    await new Promise((resolve) => setTimeout(resolve, IMPORT_PROGRESS_POLL_MS));
    if (stop()) return;
    let progress;
    try {
      progress = await call("import_progress");
    } catch {
      console.warn("could not read import progress");
      return;
    }
    if (progress != null && !stop()) drawImportProgress(progress);
  }
}

function drawImportProgress(progress) {
  const area = $("im-progress");
  const total = Number(progress && progress.total) || 0;
  if (!area || total <= 0) return;
  const saved = Math.max(0, Number(progress.saved) || 0);
  area.hidden = false;
  $("im-progress-bar").style.width = `${Math.min(100, Math.round((saved / total) * 100))}%`;
  $("im-progress-text").textContent = `Encrypting and saving ${Math.min(saved + 1, total)} of ${total}…`;
}

// How many more secrets (or projects) the account may have; null when the
// server sets no limit.
function importRoom(value) {
  return value === null || value === undefined ? null : Number(value);
}

// An import the server refused once the account's room was used up stopped
// at a full account: importing again cannot bring in the rest.
function stoppedAtFullAccount(preview, outcome) {
  const stop = outcome.stopped;
  const room = importRoom(preview.room);
  return !!stop && room !== null && (Number(outcome.imported) || 0) >= room && !!stop.error && stop.error.quotes_server === true;
}

function importStopSentence(stop) {
  return `Stopped at "${stop.entry}": ${stop.why}.`;
}

function importResultMessage(file, preview, outcome) {
  if (outcome.stopped && stoppedAtFullAccount(preview, outcome)) {
    return `Import from ${file.file_name} stopped at "${outcome.stopped.entry}": this account is full.`;
  }
  if (outcome.stopped) {
    return `Import from ${file.file_name} stopped at "${outcome.stopped.entry}": ${outcome.stopped.why}. Import it again to finish.`;
  }
  const done = `Imported ${plural(Number(outcome.imported) || 0, "secret")} from ${file.file_name}.`;
  return preview.source === "csv" ? `${done} Now delete ${file.file_name}: it holds every password in it as plain text.` : done;
}

function renderImportDone(file, preview, outcome) {
  const stopped = outcome.stopped;
  const skipped = Number(outcome.skipped_existing) || 0;
  const toGo = plural(Number(outcome.not_imported) || 0, "secret");
  const stopText = !stopped
    ? ""
    : stoppedAtFullAccount(preview, outcome)
      ? `Stopped at "${stopped.entry}": this account is full. ${toGo} did not fit.`
      : `${importStopSentence(stopped)} ${toGo} still to go. Import the same file again to bring in the rest. What is already in will be left out.`;
  setHtml(
    $("detail"),
    html`<section class="card tool-result${stopped ? "" : " ok"}" aria-labelledby="import-done-title"><h2 id="import-done-title" class="card-title pane-title">${
      stopped ? html`${icon("alert")}Import stopped` : html`${icon("check")}Secrets imported`
    }</h2><p class="card-lead">${plural(Number(outcome.imported) || 0, "secret")} imported from <b>${file.file_name}</b>.</p>${
      skipped > 0 ? html`<p class="hint">Left out ${plural(skipped, "entry", "entries")} already in your vault or repeated in the file.</p>` : ""
    }${
      stopped
        ? html`<div class="notice danger" role="alert">${icon("alert")}<span>${stopText}</span></div>`
        : preview.source === "csv"
          ? html`<div class="notice">${icon("trash")}<span>Now delete <b>${file.file_name}</b>, and empty the bin: it holds every password in it as plain text.</span></div>`
          : ""
    }<div class="form-actions"><button type="button" id="btn-im-done" class="btn primary">Done</button></div></section>`,
  );
  $("btn-im-done").addEventListener("click", closeToolForm);
  $("btn-im-done").focus();
}

// The passphrase change

function renderPassphraseForm() {
  openToolForm("Change passphrase");
  const google = !!state.user && state.user.password_login === false;
  setHtml(
    $("detail"),
    html`<form id="passphrase-form" class="card form tool-form" novalidate aria-labelledby="passphrase-title"><h2 id="passphrase-title" class="card-title pane-title">Change passphrase</h2><p class="hint card-lead">${
      google
        ? "Your passphrase encrypts your vault; you still sign in with Google. Changing it signs out your other devices;"
        : "Your passphrase encrypts your vault and signs you in. Changing it signs out your other devices;"
    } your secrets stay as they are.</p>
<div class="field"><label for="pp-current">Current passphrase</label>${secretInputHtml("pp-current", "current-password")}</div>
<div class="field"><label for="pp-new">New passphrase</label>${secretInputHtml("pp-new", "new-password", "pp-new-hint")}<p id="pp-new-hint" class="hint">At least ${
      UI.minPasswordLength
    } characters. There is no reset: forget it and the vault is gone.</p></div>
<div class="field"><label for="pp-confirm">Repeat new passphrase</label>${secretInputHtml("pp-confirm", "new-password")}</div>
<div id="pp-error" class="error" role="alert"></div>
<div class="form-actions"><button type="submit" id="btn-pp-save" class="btn primary">${icon(
      "check",
    )}Change passphrase</button><button type="button" id="btn-pp-cancel" class="btn">Cancel</button></div></form>`,
  );
  const form = $("passphrase-form");
  wireSecretInputs(form);
  for (const id of ["pp-new", "pp-confirm"]) $(id).addEventListener("input", () => showFieldError(id, ""));
  $("btn-pp-cancel").addEventListener("click", () => {
    state.editing = false;
    renderDetail();
    showListScreen();
  });
  form.addEventListener("submit", submitPassphraseChange);
  $("pp-current").focus();
}

async function submitPassphraseChange(event) {
  event.preventDefault();
  setError("pp-error", "");
  showFieldError("pp-new", "");
  showFieldError("pp-confirm", "");
  const current = $("pp-current").value;
  const next = $("pp-new").value;
  if ($("pp-confirm").value !== next) {
    showFieldError("pp-confirm", REPEAT_MISMATCH);
    $("pp-confirm").focus();
    return;
  }
  if (next === current) {
    showFieldError("pp-new", "That is the passphrase you already have.");
    $("pp-new").focus();
    return;
  }
  const button = $("btn-pp-save");
  setBusy(button, true, "Re-encrypting your keys…");
  try {
    await call("change_password", { current, newPassword: next });
  } catch (error) {
    const code = error && error.code;
    if (code === "changed_but_unconfirmed" || code === "changed_but_unknown") {
      signOutAfterAmbiguousChange(error);
      return;
    }
    if ($("pp-error")) {
      setError("pp-error", code === "throttled" ? retryLater(error) : error);
      if (code === "locked") $("pp-current").focus();
    }
    release(button);
    return;
  }
  toast("Passphrase changed");
  state.editing = false;
  renderDetail();
  showListScreen();
  refresh();
}

// ---------------------------------------------------------------------------
// Received invitations

function hasSourceList() {
  return (PLATFORM === "macos" || PLATFORM === "linux") && window.innerWidth > 720;
}

function inviterKeyChanged(invite) {
  const status = invite && invite.inviter_key_status;
  return !!invite && !!invite.inviter_fingerprint && !!status && status.status === "changed";
}

function renderInvites(invites = state.receivedInvites) {
  const list = Array.isArray(invites) ? invites : [];
  state.inviteCount = list.length;
  $("main").classList.toggle("has-invites", list.length > 0);
  if (list.length === 0 && state.showingInvites && !hasSourceList()) {
    state.showingInvites = false;
    syncInvitesView();
  }
  renderInvitesBanner(list.length);
  renderSidebar();
  state.receivedInvites = list;
  if (!list.some((invite) => invite.id === state.acceptChallenge)) {
    state.acceptChallenge = null;
    state.acceptTyped = "";
  }
  drawInvites();
}

function drawInvites() {
  const host = $("invites");
  if (!host) return;
  const invites = state.receivedInvites;
  if (invites.length === 0) {
    setHtml(
      host,
      hasSourceList()
        ? html`<div class="card empty">${icon("inbox")}<h2 id="invites-title" tabindex="-1">No invitations waiting</h2><p>When someone shares a secret with you, it waits here until you accept it.</p></div>`
        : html``,
    );
    return;
  }
  setHtml(
    host,
    html`<section class="invites-view" aria-labelledby="invites-title"><h2 id="invites-title" class="pane-h" tabindex="-1">Invitations <span class="count-pill">${
      invites.length
    }</span></h2>${invites.map(inviteCardHtml)}</section>`,
  );
  for (const button of host.querySelectorAll("[data-accept]")) {
    button.addEventListener("click", () => acceptInvite(Number(button.getAttribute("data-accept")), button));
  }
  for (const button of host.querySelectorAll("[data-decline]")) {
    button.addEventListener("click", () => declineInvite(Number(button.getAttribute("data-decline")), button));
  }
  for (const button of host.querySelectorAll("[data-challenge]")) {
    button.addEventListener("click", () => setAcceptChallenge(Number(button.getAttribute("data-challenge"))));
  }
  for (const button of host.querySelectorAll("[data-challenge-cancel]")) {
    button.addEventListener("click", () => setAcceptChallenge(null));
  }
  wireAcceptChallenge();
}

// A fingerprint that may wrap only between its groups, never inside one.
function fingerprintHtml(fingerprint) {
  const groups = String(fingerprint || "").split("-");
  return html`${groups.map((group, i) => (i < groups.length - 1 ? html`${group}-<wbr>` : html`${group}`))}`;
}

function fpBoxesHtml(before, now) {
  return html`<div class="fp-pair"><div class="fp-box good"><span class="label-caps">Confirmed before</span><code class="fingerprint">${fingerprintHtml(
    before,
  )}</code></div><div class="fp-box bad"><span class="label-caps">Server reports now</span><code class="fingerprint">${fingerprintHtml(
    now,
  )}</code></div></div>`;
}

const FINGERPRINT_PLACEHOLDER = "0000-0000-0000-0000-0000-0000";

function inviteCardHtml(invite) {
  const key = Screens.inviteKeyLine(invite.inviter_key_status, invite.inviter_fingerprint);
  const when = Screens.inviteWhen(invite.created_at);
  return html`<div class="card invite" data-invite="${invite.id}"><span class="seal ${key.seal}" aria-hidden="true">${Screens.initialsFor(
    invite.inviter_email,
  )}</span><div class="invite-body"><p class="invite-line"><b>${invite.inviter_email}</b> wants to share <b>${
    invite.secret_name
  }</b> with you.</p>${invite.message ? html`<blockquote class="quote">${invite.message}</blockquote>` : ""}${
    when ? html`<p class="hint invite-when" title="${formatDate(invite.created_at)}">${when}</p>` : ""
  }${
    invite.inviter_fingerprint
      ? html`<div class="inv-fp${key.danger ? " danger" : ""}"><span class="label-caps">Sender's key</span><code class="fingerprint">${fingerprintHtml(
          invite.inviter_fingerprint,
        )}</code>${key.line ? html`<p class="hint">${key.line}</p>` : ""}</div>`
      : ""
  }${inviteActionsHtml(invite)}</div></div>`;
}

function inviteActionsHtml(invite) {
  const id = invite.id;
  if (!inviterKeyChanged(invite)) {
    return html`<div class="form-actions"><button type="button" class="btn primary" data-accept="${id}">${icon(
      "check",
    )}Accept</button><button type="button" class="btn" data-decline="${id}">Decline</button></div>`;
  }
  if (state.acceptChallenge !== id) {
    return html`<div class="form-actions"><button type="button" class="btn" data-challenge="${id}">Accept…</button><button type="button" class="btn" data-decline="${id}">Decline</button></div>`;
  }
  return html`<div class="accept-check" data-check="${id}">${fpBoxesHtml(
    invite.inviter_key_status.pinned_fingerprint,
    invite.inviter_fingerprint,
  )}<div class="field"><label for="accept-fp-${id}">Type their new fingerprint to continue</label><input id="accept-fp-${id}" class="mono" autocomplete="off" spellcheck="false" autocapitalize="off" placeholder="${FINGERPRINT_PLACEHOLDER}" value="${
    state.acceptTyped
  }" aria-describedby="accept-hint-${id}"><p class="hint" id="accept-hint-${id}">Ask ${
    invite.inviter_email
  } to read it to you from their own screen, by phone or in person.</p></div><div id="accept-error-${id}" class="error" role="alert"></div><div class="form-actions"><button type="button" class="btn danger solid" data-accept-typed="${id}" disabled>New fingerprint confirmed, accept</button><button type="button" class="btn" data-challenge-cancel="${id}">Cancel</button></div></div>`;
}

function setAcceptChallenge(id) {
  state.acceptChallenge = id;
  state.acceptTyped = "";
  drawInvites();
  if (id !== null) {
    const input = $(`accept-fp-${id}`);
    if (input) input.focus();
  }
}

// A typed fingerprint that differs from the one expected is an error, shown
// and announced as one.
function markMismatch(input, wrong) {
  input.classList.toggle("mismatch", wrong);
  if (wrong) input.setAttribute("aria-invalid", "true");
  else input.removeAttribute("aria-invalid");
}

function wireAcceptChallenge() {
  const id = state.acceptChallenge;
  if (id === null) return;
  const input = $(`accept-fp-${id}`);
  const button = document.querySelector(`[data-accept-typed="${id}"]`);
  const invite = state.receivedInvites.find((i) => i.id === id);
  if (!input || !button || !invite) return;
  const expected = Screens.normalizeFingerprint(invite.inviter_fingerprint);
  const sync = () => {
    const typed = Screens.normalizeFingerprint(input.value);
    const matches = typed !== "" && typed === expected;
    if (button.getAttribute("aria-busy") !== "true") button.disabled = !matches;
    markMismatch(input, input.value.trim() !== "" && !matches);
  };
  input.addEventListener("input", () => {
    state.acceptTyped = input.value;
    sync();
  });
  input.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      if (!button.disabled) button.click();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      setAcceptChallenge(null);
    }
  });
  button.addEventListener("click", () => acceptWithFingerprint(id, input.value, button));
  sync();
}

// An invitation or a share acted on that the server no longer has (withdrawn,
// declined, cancelled or revoked elsewhere): its list is read again and the
// page says it is gone, rather than quoting the server beside a button that
// can no longer work.
function isGone(error) {
  return !!error && error.code === "not_found";
}

const INVITATION_GONE = "That invitation is no longer there. It was withdrawn or already answered.";

async function inviteGone() {
  state.acceptChallenge = null;
  state.acceptTyped = "";
  await refresh();
  setError("main-error", INVITATION_GONE);
}

async function declineInvite(id, button) {
  setError("main-error", "");
  setBusy(button, true);
  try {
    await call("decline_invite", { inviteId: id });
    toast("Invite declined");
    await refresh();
  } catch (error) {
    if (isGone(error)) await inviteGone();
    else setError("main-error", error);
  }
  if (button.isConnected) release(button);
}

async function acceptInvite(id, button) {
  setError("main-error", "");
  setBusy(button, true);
  try {
    await call("accept_invite", { inviteId: id });
    toast("Added to your vault");
    await refresh();
  } catch (error) {
    if (error && error.code === "retype_outstanding") {
      // The sender's key changed since the card was drawn: show it, and where to type.
      await refresh();
      const invite = state.receivedInvites.find((i) => i.id === id);
      if (invite && inviterKeyChanged(invite)) setAcceptChallenge(id);
      else setError("main-error", error);
    } else if (isGone(error)) {
      await inviteGone();
    } else {
      setError("main-error", error);
    }
  }
  if (button.isConnected) release(button);
}

async function acceptWithFingerprint(id, typed, button) {
  setError(`accept-error-${id}`, "");
  setBusy(button, true);
  try {
    await call("accept_invite", { inviteId: id, typedFingerprint: typed.trim() });
  } catch (error) {
    if (isGone(error)) {
      await inviteGone();
      return;
    }
    setError(`accept-error-${id}`, error);
    release(button);
    return;
  }
  state.acceptChallenge = null;
  state.acceptTyped = "";
  toast("Added to your vault");
  await refresh();
  release(button);
}

function showInvitesScreen() {
  noteScreen("invitations");
  state.selected = null;
  state.editing = false;
  state.showingInvites = true;
  state.showingProjects = false;
  state.projectRow = null;
  closeDialog($("form-dialog"));
  renderList();
  renderDetail();
  drawInvites();
  showDetailScreen();
  renderInvitesBanner(state.inviteCount);
  const title = $("invites-title");
  if (title) title.focus();
}

function syncInvitesView() {
  $("main").classList.toggle("showing-invites", !!state.showingInvites);
  const banner = $("invites-banner");
  if (banner) banner.setAttribute("aria-current", state.showingInvites ? "page" : "false");
}

// The list column's entry: one button whose parts each look shows or hides.
function renderInvitesBanner(count) {
  const banner = $("invites-banner");
  if (!banner) return;
  const waiting = Number(count) > 0;
  banner.hidden = !waiting;
  banner.setAttribute("aria-current", state.showingInvites ? "page" : "false");
  if (!waiting) {
    banner.textContent = "";
    banner.removeAttribute("aria-label");
    return;
  }
  const sentence = `${plural(count, "invitation")} waiting`;
  setHtml(
    banner,
    html`<span class="inv-icon">${icon("inbox")}</span><span class="inv-label">Invitations</span><span id="invites-sentence" class="inv-sentence">${sentence}</span><span class="inv-view">View</span><span id="invites-count" class="inv-count count-pill">${count}</span><span class="inv-chev">${icon(
      "chevronRight",
    )}</span>`,
  );
  // Each look shows only some of the parts; the name says all of it.
  banner.setAttribute("aria-label", `Invitations, ${sentence}`);
}

// ---------------------------------------------------------------------------
// The sharing card and revoking

const SHARING_NOTE = "People you invite get read-only access to this one secret. Revoking re-encrypts it with a new key.";

function emptyAccess() {
  return { members: [], invites: [] };
}

function sealHtml(kind, email) {
  return html`<span class="seal ${kind}" aria-hidden="true">${Screens.initialsFor(email)}</span>`;
}

function personRowHtml({ email, seal, name = null, fingerprint = null, struck = false, note = null, status, statusClass = "", menu = null }) {
  const sub = fingerprint
    ? html`<span class="fingerprint">${struck ? html`<s>${fingerprintHtml(fingerprint)}</s>` : fingerprintHtml(fingerprint)}</span>`
    : note
      ? html`<span class="who-sub">${note}</span>`
      : "";
  return html`<li class="who">${sealHtml(seal, email)}<span class="who-main"><span class="who-name">${name || email}</span>${sub}</span><span class="st${
    statusClass ? " " + statusClass : ""
  }">${status}</span>${
    menu
      ? html`<button type="button" class="icon-btn row-more" data-menu="${menu}" aria-haspopup="menu" aria-expanded="false" aria-label="Options for ${email}" title="Options">${icon(
          "more",
        )}</button>`
      : html`<span class="row-more-space" aria-hidden="true"></span>`
  }</li>`;
}

function youRowHtml(status) {
  const user = state.user || {};
  return personRowHtml({
    email: user.email || "",
    seal: "confirmed",
    name: html`You<span class="dim" aria-hidden="true"> · </span>${user.email || ""}`,
    fingerprint: user.fingerprint || null,
    status,
  });
}

function sealedHeadHtml() {
  return html`<div class="sealed-head"><h3 id="sharing-title" class="label-caps">Sealed for</h3><button type="button" id="btn-open-invite" class="btn sm">${icon(
    "share",
  )}Invite People<span class="ell">…</span></button></div><div id="revoke-confirm"></div>`;
}

function sealedForHtml(secret) {
  if (!secret.is_owner) {
    return html`<section id="sharing" class="card sealed" aria-labelledby="sharing-title"><h3 id="sharing-title" class="label-caps">Sealed for</h3><ul id="members" class="sealed-list">${personRowHtml(
      { email: secret.owner_email, seal: "plain", status: "Owner" },
    )}${youRowHtml("Can view")}</ul><p class="hint">Read-only. Only the owner can change or share it, or see who else has it.</p></section>`;
  }
  return html`<section id="sharing" class="card sealed" aria-labelledby="sharing-title">${sealedHeadHtml()}<ul id="members" class="sealed-list">${youRowHtml(
    "Owner",
  )}<li class="who who-loading">Loading…</li></ul><p class="hint">${SHARING_NOTE}</p></section>`;
}

function changedKeyNoticeHtml(email) {
  return html`<li class="who-note"><div class="notice danger">${icon("alert")}<span><b>This key has changed.</b> Ask ${email} to read you their key before you share anything else with them.</span></div></li>`;
}

function memberRowsHtml(access) {
  const rows = [];
  for (const member of access.members) {
    const { seal, words } = Screens.memberSeal(member.key_status);
    const changed = !!member.key_status && member.key_status.status === "changed";
    rows.push(
      personRowHtml({
        email: member.email,
        seal,
        fingerprint: changed ? member.key_status.pinned_fingerprint : member.fingerprint,
        struck: changed,
        status: words,
        statusClass: changed ? "danger-text" : "",
        menu: `m${member.user_id}`,
      }),
    );
    if (changed) rows.push(changedKeyNoticeHtml(member.email));
  }
  for (const invite of access.invites) {
    rows.push(
      personRowHtml({
        email: invite.email,
        seal: "pending",
        note: Screens.invitedLine(invite.created_at),
        status: "Invite pending",
        menu: `i${invite.id}`,
      }),
    );
  }
  return html`${rows}`;
}

function secretIdOf(target) {
  return target !== null && typeof target === "object" ? target.id : target;
}

async function loadSharing(target) {
  // The menu lives on the document body and would outlive the card.
  closeRowMenu();
  const card = $("sharing");
  if (!card) return;
  const id = secretIdOf(target);
  sharedWith = emptyAccess();
  let access = null;
  let failure = null;
  try {
    access = await call("get_access", { id });
  } catch (error) {
    failure = error;
  }
  // A late answer, failed or not, belongs to a card no longer on screen.
  if (!card.isConnected || state.selected !== id) return;
  if (failure) {
    const loading = card.querySelector(".who-loading");
    if (loading) loading.remove();
    let line = $("sharing-error");
    if (!line) {
      line = document.createElement("p");
      line.id = "sharing-error";
      line.className = "error";
      line.setAttribute("role", "alert");
      $("members").after(line);
    }
    setError("sharing-error", failure);
    return;
  }
  sharedWith = {
    members: Array.isArray(access && access.members) ? access.members : [],
    invites: Array.isArray(access && access.invites) ? access.invites : [],
  };
  setHtml(
    card,
    html`${sealedHeadHtml()}<ul id="members" class="sealed-list">${youRowHtml("Owner")}${memberRowsHtml(sharedWith)}</ul><p class="hint">${SHARING_NOTE}</p>`,
  );
  $("btn-open-invite").addEventListener("click", () => openInviteDialog(id));
  const secret = openSecret();
  for (const button of card.querySelectorAll("[data-menu]")) {
    button.addEventListener("click", () => {
      const key = button.getAttribute("data-menu");
      if (key.startsWith("m")) {
        const member = sharedWith.members.find((m) => String(m.user_id) === key.slice(1));
        if (!member) return;
        const project = secret && secret.project;
        openRowMenu(button, [
          {
            label: project ? `Can see this is in ${project.name}` : "Can see which project this is in",
            icon: "folder",
            checked: member.sees_project === true,
            run: () => setMemberProject(id, member, member.sees_project !== true),
          },
          { label: "Revoke access…", icon: "trash", danger: true, run: () => revokeMember(id, member.user_id, button, []) },
        ]);
      } else {
        const inviteId = Number(key.slice(1));
        openRowMenu(button, [{ label: "Cancel invite", icon: "close", danger: true, run: () => cancelInvite(id, inviteId, button) }]);
      }
    });
  }
}

async function setMemberProject(id, member, shareProject) {
  setError("main-error", "");
  try {
    await call("set_member_project", { id, userId: member.user_id, shareProject });
    toast(shareProject ? "They can see the project" : "They can no longer see the project");
  } catch (error) {
    if (isGone(error)) {
      await shareGone(id, `${member.email} no longer has access to this secret.`);
      return;
    }
    setError("main-error", error);
  }
  // What the server reports, not what was asked for.
  loadSharing(id);
}

// The secret's list of people is read again (with the vault, in case the
// secret itself went), then the line says what is gone.
async function shareGone(id, words) {
  await refresh();
  if (state.selected === id) loadSharing(id);
  setError("main-error", openSecret() ? words : "That secret is no longer in your vault.");
}

async function cancelInvite(id, inviteId, button) {
  setError("main-error", "");
  setBusy(button, true);
  try {
    await call("cancel_invite", { id, inviteId });
    toast("Invite cancelled");
    await refresh();
    loadSharing(id);
  } catch (error) {
    if (isGone(error)) await shareGone(id, "That invitation is no longer pending.");
    else setError("main-error", error);
  }
  if (button.isConnected) release(button);
}

async function revokeMember(id, userId, button, confirmed) {
  setError("main-error", "");
  setBusy(button, true);
  try {
    const outcome = await call("revoke_access", { id, userId, confirmed });
    if (outcome && outcome.status === "confirm") {
      release(button);
      renderRevokeConfirm(id, userId, Array.isArray(outcome.members) ? outcome.members : []);
      return;
    }
    const cancelled = Number(outcome && outcome.cancelled_invites) || 0;
    toast(cancelled > 0 ? `Access revoked · ${plural(cancelled, "pending invite")} cancelled` : "Access revoked");
    await refresh();
    loadSharing(id);
  } catch (error) {
    if (isGone(error)) {
      const member = sharedWith.members.find((m) => m.user_id === userId);
      await shareGone(id, `${member ? member.email : "They"} no longer ${member ? "has" : "have"} access to this secret.`);
    } else {
      setError("main-error", error);
    }
  }
  if (button.isConnected) release(button);
}

function changedKeyChallenge(member) {
  return html`<div class="field"><label for="revoke-fp-${member.user_id}">Type ${member.email}'s new fingerprint to continue</label><input id="revoke-fp-${
    member.user_id
  }" class="mono" data-expect="${member.fingerprint}" autocomplete="off" spellcheck="false" autocapitalize="off" placeholder="${FINGERPRINT_PLACEHOLDER}"></div>`;
}

function renderRevokeConfirm(id, userId, members) {
  const box = $("revoke-confirm");
  if (!box) return;
  const anyChanged = members.some((m) => m.status === "changed");
  setHtml(
    box,
    html`<section class="revoke-card" role="region" aria-label="Confirm who keeps access"><h4 class="revoke-title">Confirm who keeps access</h4><p class="hint">Revoking re-encrypts this secret for everyone who keeps access, and this device has not confirmed these keys yet. Ask each person to read the <strong>Your key</strong> fingerprint from their zorvic account settings and continue only if every one matches.</p>${
      anyChanged
        ? html`<div class="notice danger">${icon(
            "alert",
          )}<span>A key marked <strong>Changed</strong> differs from one you confirmed before. Either they re-created their account, or the server is lying. Do not continue unless they read the new fingerprint to you directly.</span></div>`
        : ""
    }<ul class="check-list">${members.map(
      (m) =>
        html`<li class="check-row"><div class="check-head">${sealHtml(m.status === "changed" ? "changed" : "pending", m.email)}<span class="check-email">${
          m.email
        }</span><span class="badge${m.status === "changed" ? " danger" : ""}">${m.status === "changed" ? "Changed" : "Not confirmed"}</span></div><code class="fp fingerprint big">${
          m.fingerprint
        }</code>${m.status === "changed" ? changedKeyChallenge(m) : ""}</li>`,
    )}</ul><div class="form-actions"><button type="button" id="btn-revoke-confirm" class="btn ${anyChanged ? "danger solid" : "primary"}">${icon(
      "check",
    )}Fingerprints match, revoke</button><button type="button" id="btn-revoke-cancel" class="btn">Cancel</button></div></section>`,
  );
  const confirm = $("btn-revoke-confirm");
  $("btn-revoke-cancel").addEventListener("click", () => {
    box.textContent = "";
  });
  const inputs = armChangedKeyChallenge(box, confirm);
  confirm.addEventListener("click", () => {
    const confirmed = members.map((m) => {
      const input = $(`revoke-fp-${m.user_id}`);
      return { user_id: m.user_id, public_key: m.public_key, typed_fingerprint: m.status === "changed" && input ? input.value : null };
    });
    revokeMember(id, userId, confirm, confirmed);
  });
  if (inputs.length > 0) inputs[0].focus();
  else confirm.focus();
}

function armChangedKeyChallenge(box, confirm) {
  const inputs = Array.from(box.querySelectorAll("input[data-expect]"));
  if (inputs.length === 0) return inputs;
  const sync = () => {
    let all = true;
    for (const input of inputs) {
      const typed = Screens.normalizeFingerprint(input.value);
      const expected = Screens.normalizeFingerprint(input.getAttribute("data-expect"));
      markMismatch(input, typed !== "" && !expected.startsWith(typed));
      if (typed !== expected) all = false;
    }
    if (confirm.getAttribute("aria-busy") !== "true") confirm.disabled = !all;
  };
  for (const input of inputs) input.addEventListener("input", sync);
  sync();
  return inputs;
}

// ---------------------------------------------------------------------------
// The invite dialog

const INVITE_NOTE =
  "Everyone you add gets read-only access to this one secret, and nothing else in your vault. Use the address each of them signed up with.";
const INVITE_PROJECT_NOTE =
  "They will see the project's name and picture on this secret. Once they accept, you can change your mind for each person from the Sharing list.";
const FINGERPRINT_NOTE =
  "A fingerprint is the short code under \u201cYour key\u201d in the other person's account settings. Ask them for it by phone or in person \u2014 anything except this server, which is what the check is for.";
const SUBSTITUTION_SEEN =
  "Earlier in this session the server answered for this person with a key that did not match the fingerprint you entered. This one does match. The server has still been caught once, so do not go on unless this fingerprint came from them directly.";
const NOT_LOOKED_UP = "this person's key has not been looked up yet";

// Runs of the dialog: each opening takes the next number, never reused.
let inviteSessions = 0;
// The run whose batch of invitations is going out, or null.
let sendingSession = null;

function sendingNow() {
  return sendingSession !== null && sendingSession === state.inviteSession;
}

function openInviteDialog(target) {
  const id = secretIdOf(target);
  state.inviteFor = id;
  inviteSessions += 1;
  state.inviteSession = inviteSessions;
  state.invitees = [];
  state.caughtSeen = new Set();
  $("invite-form").reset();
  // Static markup: a run abandoned mid-lookup must not hand its busy state over.
  setBusy($("btn-invite"), false);
  $("invite-form").hidden = false;
  $("invite-confirm").textContent = "";
  setError("invite-error", "");
  renderInviteFields();
  openDialog($("invite-dialog"));
  $("invite-email").focus();
}

function closeInviteDialog() {
  closeDialog($("invite-dialog"));
  state.inviteFor = null;
  state.inviteSession = 0;
  state.invitees = [];
  state.caughtSeen = new Set();
  const back = $("btn-open-invite");
  if (back) back.focus();
}

function renderInviteFields() {
  $("invite-dialog").setAttribute("aria-label", "Invite people");
  const secret = state.secrets.find((s) => s.id === state.inviteFor);
  const project = secret && secret.project;
  setHtml(
    $("invite-fields"),
    html`<h2 class="dialog-title">Invite people${infoButtonHtml("invite-note", INVITE_NOTE)}</h2><p id="invite-note" class="hint hidden">${INVITE_NOTE}</p>
<div class="field"><label for="invite-email">Email</label><div id="invite-tokens" class="invite-tokens"><ul id="invite-recipients" class="recipients" aria-label="People this will be sent to" aria-live="polite" hidden></ul><input id="invite-email" type="text" inputmode="email" placeholder="name@example.com" autocomplete="off" spellcheck="false" autocapitalize="off" aria-describedby="invite-email-hint"></div><p id="invite-email-hint" class="hint">Press Enter after each one to invite several people at once.</p></div>
<div class="field"><label for="invite-message">Message <span class="hint">(optional)</span></label><input id="invite-message" type="text" placeholder="e.g. The shared Wi-Fi password" maxlength="${
      UI.maxMessageLength
    }"></div>
${
  project
    ? html`<div class="field"><div class="label-row"><label class="checkbox"><input type="checkbox" id="invite-share-project"><span>Also tell them this is in ${
        project.name
      }</span></label>${infoButtonHtml("invite-project-note", INVITE_PROJECT_NOTE)}</div><p id="invite-project-note" class="hint hidden">${INVITE_PROJECT_NOTE}</p></div>`
    : ""
}`,
  );
  const input = $("invite-email");
  $("invite-tokens").addEventListener("click", (event) => {
    if (event.target === event.currentTarget) input.focus();
  });
  input.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      commitTypedInvitees({ keepFocus: true });
    } else if (event.key === "Backspace" && input.value === "" && state.invitees.length > 0) {
      event.preventDefault();
      const last = state.invitees.pop();
      input.value = last.email;
      renderRecipients();
    }
  });
  input.addEventListener("input", () => {
    if (/[,;\s]/.test(input.value)) commitTypedInvitees({ keepFocus: true });
  });
  renderRecipients();
}

function renderRecipients() {
  const list = $("invite-recipients");
  if (!list) return;
  const people = state.invitees.slice();
  setHtml(
    list,
    html`${people.map(
      (p, i) =>
        html`<li class="recipient chip-token"><span>${p.email}</span><button type="button" class="chip-x" data-remove="${i}" aria-label="Remove ${p.email}" title="Remove">${icon(
          "close",
        )}</button></li>`,
    )}`,
  );
  list.hidden = people.length === 0;
  for (const button of list.querySelectorAll("[data-remove]")) {
    const person = people[Number(button.getAttribute("data-remove"))];
    button.addEventListener("click", () => {
      state.invitees = state.invitees.filter((p) => p !== person);
      renderRecipients();
      const input = $("invite-email");
      if (input) input.focus();
    });
  }
  const submit = $("btn-invite");
  if (submit.getAttribute("aria-busy") !== "true") {
    submit.textContent = state.invitees.length > 1 ? `Check ${state.invitees.length} keys` : "Continue";
  }
}

async function commitTypedInvitees({ keepFocus = false } = {}) {
  const input = $("invite-email");
  if (!input) return true;
  const typed = input.value;
  const run = state.inviteSession;
  let answer;
  try {
    answer = await call("check_invitees", {
      typed,
      queued: state.invitees.map((p) => p.email),
      members: sharedWith.members.map((m) => m.email),
      invites: sharedWith.invites.map((i) => i.email),
    });
  } catch (error) {
    if (run === state.inviteSession) setError("invite-error", error);
    return false;
  }
  if (run !== state.inviteSession || $("invite-email") !== input) return false;
  const now = input.value;
  if (now !== typed) {
    // Another commit of the same text took it already.
    if (now.trim() === "") return true;
    // Edited rather than typed on: the answer concerns text that is gone.
    if (!now.startsWith(typed)) return false;
  }
  if (answer && answer.problem) {
    $("invite-error").textContent = Screens.inviteeProblemText(answer.problem);
    return false;
  }
  for (const email of (answer && answer.accepted) || []) {
    state.invitees.push({ email, fingerprint: "", info: null, error: null, pending: false, retyped: "" });
  }
  input.value = now.slice(typed.length).replace(/^[\s,;]+/, "");
  setError("invite-error", "");
  renderRecipients();
  if (keepFocus) input.focus();
  return true;
}

async function submitInvite(event) {
  event.preventDefault();
  if (state.inviteFor === null) return;
  const run = state.inviteSession;
  if (!(await commitTypedInvitees())) {
    const input = $("invite-email");
    if (run === state.inviteSession && input) input.focus();
    return;
  }
  if (run !== state.inviteSession) return;
  if (state.invitees.length === 0) {
    $("invite-error").textContent = "Add the email of at least one person to invite.";
    $("invite-email").focus();
    return;
  }
  setError("invite-error", "");
  const button = $("btn-invite");
  setBusy(button, true, "Checking…");
  await lookUpInvitees();
  if (run !== state.inviteSession) return;
  setBusy(button, false);
  renderInviteCheck(state.inviteFor);
}

async function lookUpInvitees() {
  for (const person of state.invitees.slice()) {
    if (person.info || !state.invitees.includes(person)) continue;
    await lookUpOne(person);
  }
}

async function lookUpOne(person) {
  if (person.pending) return;
  const seen = state.caughtSeen;
  person.pending = true;
  try {
    person.info = await call("lookup_invitee", { email: person.email, fingerprint: person.fingerprint || null });
    person.error = null;
  } catch (error) {
    person.info = null;
    person.error = error;
  }
  person.pending = false;
  noteCaught(seen, person.email, person.info, person.error);
}

// What the native side says about a catch is kept by address for the run:
// dropping somebody and typing them in again cannot clear it.
function noteCaught(seen, email, info, error) {
  if ((info && info.caught_substituting === true) || (error && error.code === "key_changed")) {
    seen.add(String(email).toLowerCase());
  }
}

function caughtSubstituting(person) {
  return state.caughtSeen.has(String(person.email).toLowerCase());
}

function heldCaret() {
  const active = document.activeElement;
  const step = $("invite-confirm");
  if (!active || !active.id || !step.contains(active)) return null;
  let start = null;
  let end = null;
  try {
    start = active.selectionStart;
    end = active.selectionEnd;
  } catch {
    // not a text box
  }
  return { id: active.id, start, end };
}

function restoreCaret(held) {
  const element = held && $(held.id);
  if (!element) return false;
  element.focus();
  if (held.start !== null && held.start !== undefined && typeof element.setSelectionRange === "function") {
    try {
      element.setSelectionRange(held.start, held.end);
    } catch {
      // a box without a caret
    }
  }
  return true;
}

function inviteReason(error, asHint = false) {
  if (!error) return "";
  return html`<p class="${asHint ? "hint" : "error"}">${Screens.inviteReasonText(error)}</p>`;
}

function inviteCheckRow(person, i) {
  const info = person.info;
  const error = person.error;
  const caught = caughtSubstituting(person);
  const changed = !!info && info.status === "changed";
  const code = error && error.code;
  const seal = changed || caught || code === "key_changed" ? "changed" : info && info.status === "known" ? "confirmed" : "pending";
  let badge;
  let body;
  if (changed) {
    badge = html`<span class="badge danger">Changed</span>`;
    body = html`${fpBoxesHtml(info.pinned_fingerprint, info.fingerprint)}<div class="field"><label for="invite-fp-${i}">Type their new fingerprint to continue</label><input id="invite-fp-${i}" class="mono" data-person="${i}" data-expect="${
      info.fingerprint
    }" autocomplete="off" spellcheck="false" autocapitalize="off" placeholder="${FINGERPRINT_PLACEHOLDER}" value="${person.retyped}"></div>${inviteReason(error)}`;
  } else if (info) {
    badge = caught
      ? html`<span class="badge danger">Was substituted</span>`
      : info.status === "known"
        ? html`<span class="badge ok">Confirmed before</span>`
        : html`<span class="badge">New key</span>`;
    body = html`${
      caught ? html`<div class="notice danger" role="alert">${icon("alert")}<span>${SUBSTITUTION_SEEN}</span></div>` : ""
    }<code class="fp fingerprint big">${info.fingerprint}</code>${inviteReason(error)}`;
  } else {
    let lead = "";
    if (code === "key_changed") {
      badge = html`<span class="badge danger">Key does not match</span>`;
      lead = html`<div class="notice danger" role="alert">${icon("alert")}<span>${Screens.inviteReasonText(error)}</span></div>`;
    } else if (code === "fingerprint_required") {
      badge = html`<span class="badge">Needs a fingerprint</span>`;
    } else {
      badge = html`<span class="badge">Not checked</span>`;
      lead = inviteReason(error, true);
    }
    body = html`${lead}<div class="input-row"><input id="invite-fp-need-${i}" class="mono" data-need="${i}" aria-label="Key fingerprint for ${
      person.email
    }" autocomplete="off" spellcheck="false" autocapitalize="off" placeholder="${FINGERPRINT_PLACEHOLDER}" value="${
      person.fingerprint
    }"><button type="button" class="btn" data-check="${i}">Check</button></div>`;
  }
  return html`<li class="check-row"><div class="check-head">${sealHtml(seal, person.email)}<span class="check-email">${person.email}</span>${badge}<button type="button" class="icon-btn" data-leave="${i}" aria-label="Leave ${
    person.email
  } out of this invite" title="Leave out">${icon("close")}</button></div>${body}</li>`;
}

function renderInviteCheck(id, problem = "") {
  if (state.invitees.length === 0) {
    backToInviteFields();
    return;
  }
  const held = heldCaret();
  $("invite-dialog").setAttribute("aria-label", "Check their keys");
  $("invite-form").hidden = true;
  const people = state.invitees.slice();
  const anyChanged = people.some((p) => p.info && p.info.status === "changed");
  const anyCaught = people.some(caughtSubstituting);
  setHtml(
    $("invite-confirm"),
    html`<section class="invite-check" role="region" aria-label="Check their keys"><h2 class="dialog-title">Check their keys${infoButtonHtml(
      "fingerprint-note",
      FINGERPRINT_NOTE,
    )}</h2><p id="fingerprint-note" class="hint hidden">${FINGERPRINT_NOTE}</p>${
      anyChanged
        ? html`<div class="notice danger">${icon(
            "alert",
          )}<span><strong>Changed</strong> means this is not the key you confirmed before: either they re-created their account, or the server is lying. Do not continue until they read you their new key themselves.</span></div>`
        : html`<p class="dialog-lead">Continue only if that fingerprint came from them directly rather than from anything the server told you.</p>`
    }${
      anyCaught
        ? html`<div class="notice danger">${icon(
            "alert",
          )}<span>This server has already answered once in this dialog with a key that did not match the fingerprint you entered. Whatever it serves now, treat it as a server that has been caught.</span></div>`
        : ""
    }<ul class="check-list">${people.map(inviteCheckRow)}</ul><div id="invite-confirm-error" class="error" role="alert">${problem}</div><div class="dialog-actions"><button type="button" id="btn-invite-confirm" class="btn ${
      anyChanged || anyCaught ? "danger solid" : "primary"
    }"></button><button type="button" id="btn-invite-back" class="btn">Back</button><button type="button" id="btn-invite-abandon" class="btn">Cancel</button></div></section>`,
  );
  const step = $("invite-confirm");
  $("btn-invite-back").addEventListener("click", backToInviteFields);
  $("btn-invite-abandon").addEventListener("click", () => closeInviteDialog());
  $("btn-invite-confirm").addEventListener("click", () => {
    sendInvites(id).catch((error) => {
      console.error("sending the invite batch failed", error);
      const line = $("invite-confirm-error");
      if (line) line.textContent = Screens.inviteReasonText(error);
      if (sendingSession === state.inviteSession) sendingSession = null;
      freezeInviteCheck(false);
      release($("btn-invite-confirm"));
    });
  });
  for (const input of step.querySelectorAll("[data-person]")) {
    const person = people[Number(input.getAttribute("data-person"))];
    input.addEventListener("input", () => {
      person.retyped = input.value;
      syncInviteCheck();
    });
  }
  for (const input of step.querySelectorAll("[data-need]")) {
    const person = people[Number(input.getAttribute("data-need"))];
    input.addEventListener("input", () => {
      person.fingerprint = input.value.trim();
    });
    input.addEventListener("keydown", (event) => {
      if (event.key !== "Enter") return;
      event.preventDefault();
      recheckInvitee(person);
    });
  }
  for (const button of step.querySelectorAll("[data-check]")) {
    const person = people[Number(button.getAttribute("data-check"))];
    button.addEventListener("click", () => recheckInvitee(person));
  }
  for (const button of step.querySelectorAll("[data-leave]")) {
    const person = people[Number(button.getAttribute("data-leave"))];
    button.addEventListener("click", () => {
      if (sendingNow()) return;
      state.invitees = state.invitees.filter((p) => p !== person);
      renderInviteCheck(id);
    });
  }
  if (sendingNow()) freezeInviteCheck(true);
  syncInviteCheck();
  if (restoreCaret(held)) return;
  const firstInput = step.querySelector(".check-row input");
  if (firstInput && !firstInput.disabled) {
    firstInput.focus();
    return;
  }
  const needsLook = people.some((p) => !p.info || p.info.status === "changed" || caughtSubstituting(p));
  (needsLook ? $("btn-invite-back") : $("btn-invite-confirm")).focus();
}

async function recheckInvitee(person) {
  if (!state.invitees.includes(person) || person.pending || sendingNow()) return;
  const run = state.inviteSession;
  const at = state.invitees.indexOf(person);
  const input = $(`invite-fp-need-${at}`);
  if (input) person.fingerprint = input.value.trim();
  const button = document.querySelector(`#invite-confirm [data-check="${at}"]`);
  if (button) setBusy(button, true, "Checking…");
  await lookUpOne(person);
  if (run === state.inviteSession) renderInviteCheck(state.inviteFor);
}

function syncInviteCheck() {
  const step = $("invite-confirm");
  const button = $("btn-invite-confirm");
  if (!step || !button) return;
  let retyped = 0;
  let allMatch = true;
  for (const input of step.querySelectorAll("input[data-expect]")) {
    const typed = Screens.normalizeFingerprint(input.value);
    const expected = Screens.normalizeFingerprint(input.getAttribute("data-expect"));
    markMismatch(input, typed !== "" && !expected.startsWith(typed));
    if (typed !== expected) allMatch = false;
    retyped += 1;
  }
  if (button.getAttribute("aria-busy") === "true") return;
  const people = state.invitees;
  button.disabled = sendingNow() || people.length === 0 || people.some((p) => !p.info) || !allMatch;
  setHtml(button, html`${icon("check")}${Screens.sendInvitesLabel(people.length, retyped)}`);
}

function freezeInviteCheck(frozen) {
  for (const element of $("invite-confirm").querySelectorAll("button, input")) {
    if (element.id === "btn-invite-confirm" || element.id === "btn-invite-abandon" || element.classList.contains("info-btn")) continue;
    element.disabled = frozen;
  }
}

function backToInviteFields() {
  if (sendingNow()) return;
  $("invite-dialog").setAttribute("aria-label", "Invite people");
  $("invite-confirm").textContent = "";
  $("invite-form").hidden = false;
  renderRecipients();
  const input = $("invite-email");
  if (input) input.focus();
}

async function sendInvites(id) {
  const run = state.inviteSession;
  if (sendingNow()) return;
  // Everything that can fail is read before the flag goes up.
  const button = $("btn-invite-confirm");
  const messageBox = $("invite-message");
  const message = messageBox ? messageBox.value.trim() : "";
  const shareBox = $("invite-share-project");
  const shareProject = !!(shareBox && shareBox.checked);
  const people = state.invitees.slice();
  const seen = state.caughtSeen;
  setError("invite-confirm-error", "");
  setBusy(button, true, "Inviting…");
  sendingSession = run;
  freezeInviteCheck(true);
  let result;
  try {
    result = await Screens.sendBatch(people, {
      abandoned: () => state.inviteSession !== run,
      wanted: (person) => state.invitees.includes(person),
      send: async (person) => {
        if (!person.info) throw { code: "not_looked_up", message: NOT_LOOKED_UP };
        await call("invite", {
          id,
          email: person.info.email,
          message,
          confirmedPublicKey: person.info.public_key,
          shareProject,
          retypedFingerprint: person.retyped || null,
          typedFingerprint: person.fingerprint || null,
        });
      },
    });
  } finally {
    if (sendingSession === run) sendingSession = null;
  }
  for (const { person, error } of result.failed) {
    person.error = error;
    // Another key was served between the lookup and the send: look it up again.
    if (error && error.code === "key_changed") person.info = null;
    noteCaught(seen, person.email, null, error);
  }
  if (result.sent.length > 0) {
    toast(result.sent.length === 1 ? `Invited ${result.sent[0].info.email}` : `Invited ${result.sent.length} people`);
  }
  if (result.stopped || state.inviteSession !== run) {
    await refresh();
    return;
  }
  state.invitees = result.failed.map((f) => f.person);
  if (state.invitees.length > 0) {
    const total = result.sent.length + result.failed.length;
    const line =
      state.invitees.length === 1
        ? `${state.invitees[0].email} was not invited.`
        : `${state.invitees.length} of these ${total} people were not invited.`;
    renderInviteCheck(id, line);
  } else {
    closeInviteDialog();
  }
  // The refresh draws the secret's page again, and its card asks for who holds it now.
  await refresh();
}

function wireSharing() {
  on("invites-banner", "click", showInvitesScreen);
}

// ---------------------------------------------------------------------------
// Wiring, bound once

function on(id, type, handler, options) {
  const element = $(id);
  if (element) element.addEventListener(type, handler, options);
}

function wire() {
  wireProjectDialogs();
  wireSharing();
  on("tab-login", "click", () => setAuthMode("login"));
  on("tab-register", "click", () => setAuthMode("register"));
  on("auth-form", "submit", authenticate);
  on("btn-auth-toggle-pw", "click", () => togglePasswordInput($("password"), $("btn-auth-toggle-pw")));
  on("btn-google-toggle-pw", "click", () => togglePasswordInput($("google-password"), $("btn-google-toggle-pw")));
  on("btn-lock-toggle-pw", "click", () => togglePasswordInput($("lock-password"), $("btn-lock-toggle-pw")));
  on("btn-show-token", "click", showTokenField);
  for (const element of document.querySelectorAll("[data-legal]")) {
    element.addEventListener("click", () => showLegal(element.getAttribute("data-legal")));
  }
  on("btn-legal-close", "click", () => closeDialog($("legal-dialog")));
  on("btn-google", "click", startGoogleSignIn);
  on("google-form", "submit", submitGooglePassphrase);
  on("btn-google-cancel", "click", cancelGoogleSignIn);
  on("lock-form", "submit", submitUnlock);
  on("btn-lock-signout", "click", signOutFromLockScreen);
  on("lock-after", "change", saveLockSettings);
  on("lock-when-away", "change", saveLockSettings);
  on("share-reports", "change", async (event) => {
    const box = event.target;
    const wanted = box.checked;
    if (!(await answerTelemetry(wanted))) box.checked = !wanted;
  });
  on("btn-telemetry-share", "click", () => answerTelemetry(true));
  on("btn-telemetry-decline", "click", () => answerTelemetry(false));
  on("telemetry-form", "submit", (event) => event.preventDefault());
  on("btn-link-google", "click", () => renderGoogleLinkForm());
  on("btn-projects", "click", () => renderProjectsPanel());
  on("btn-side-manage", "click", () => renderProjectsPanel());
  on("btn-change-passphrase", "click", () => renderPassphraseForm());
  on("btn-export", "click", () => renderExportForm());
  on("btn-import", "click", () => renderImportForm());
  on("btn-sign-out-others", "click", renderSignOutOthersForm);
  on("server", "change", refreshCapabilitiesIfMoved);
  on("server", "blur", refreshCapabilitiesIfMoved);
  window.addEventListener("online", () => {
    if (state.capabilities === null) refreshCapabilitiesIfMoved();
  });
  on("btn-server-change", "click", showServerField);
  on("server", "input", syncServerSummary);
  on("btn-logout", "click", () => logout().catch((error) => setError("main-error", error)));
  on("btn-refresh", "click", () => {
    closeAccountSheet({ restoreFocus: false });
    refresh();
  });
  on("btn-back", "click", goBack);
  on("btn-account", "click", () => (accountSheetOpen() ? closeAccountSheet() : openAccountSheet()));
  on("account-backdrop", "click", () => closeAccountSheet());
  on("btn-new", "click", startNew);
  on("btn-side-new-project", "click", () => openNewProjectDialog($("btn-side-new-project")));
  on("btn-bar-edit", "click", () => {
    const edit = $("btn-edit");
    if (edit) edit.click();
  });
  on("btn-bar-invite", "click", () => {
    const secret = openSecret();
    if (secret && secret.is_owner && !secret.error) openInviteDialog(secret);
  });
  on("btn-bar-more", "click", () => ($("bar-menu").hidden ? openBarMenu() : closeBarMenu({ restoreFocus: true })));
  on("btn-menu-delete", "click", () => {
    closeBarMenu({ restoreFocus: true });
    confirmDeleteOpen();
  });
  on("bar-menu", "keydown", (event) => menuKeydown(event, barMenuItems(), () => closeBarMenu({ restoreFocus: true })));
  on("list", "scroll", syncSpanHead, { passive: true });
  on("list", "keydown", listKeydown);
  on("list", "click", (event) => {
    const row = event.target.closest(".item");
    if (row) selectSecret(Number(row.getAttribute("data-id")));
  });
  document.addEventListener("pointerdown", (event) => {
    if (!event.target.closest(".bar-menu-wrap") && !$("bar-menu").hidden) closeBarMenu();
    if (rowMenu && !event.target.closest(".row-menu") && !event.target.closest(".row-more") && event.target !== rowMenu.button) {
      closeRowMenu();
    }
  });
  window.addEventListener("resize", () => closeRowMenu());
  on("main", "scroll", () => closeRowMenu());
  document.addEventListener(
    "scroll",
    (event) => {
      if (!(event.target instanceof Element && event.target.closest(".row-menu"))) closeRowMenu();
    },
    { capture: true, passive: true },
  );
  on("invite-form", "submit", submitInvite);
  on("btn-invite-close", "click", () => closeInviteDialog());
  on("invite-dialog", "cancel", (event) => {
    event.preventDefault();
    closeInviteDialog();
  });
  on("form-dialog", "cancel", (event) => {
    event.preventDefault();
    const cancel = $("btn-cancel");
    if (cancel) cancel.click();
  });
  on("btn-delete-cancel", "click", () => closeDialog($("delete-dialog")));
  on("btn-fingerprint", "click", () => copyText($("fingerprint").textContent, "Your key fingerprint"));
  on("filter", "input", () => {
    syncSearchClear();
    showMatches();
  });
  on("btn-clear-search", "click", clearSearch);
  on("filter", "keydown", (event) => {
    if (event.key === "Escape" && $("filter").value !== "") {
      event.preventDefault();
      event.stopPropagation();
      clearSearch();
    }
  });
  document.addEventListener("keydown", documentKeydown);
  for (const button of document.querySelectorAll("[data-theme-choice]")) {
    button.addEventListener("click", () => chooseTheme(button.getAttribute("data-theme-choice")));
  }
  document.addEventListener("click", (event) => {
    const button = event.target.closest ? event.target.closest("[data-info-for]") : null;
    if (!button) return;
    const panel = $(button.getAttribute("data-info-for"));
    if (panel) toggleDisclosure(button, panel);
  });
  for (const id of ["email", "password"]) on(id, "input", clearSignInProblemOnTyping);
  MOBILE_QUERY.addEventListener("change", () => {
    if (!$("app").classList.contains("hidden") && !listDrawingCurrent($("list"))) showMatches();
    if (!$("app").classList.contains("hidden") && state.selected === null && !state.editing && !state.showingProjects && !state.showingInvites) {
      renderDetail();
    }
  });
}

function documentKeydown(event) {
  if ($("app").classList.contains("hidden")) return;
  if (event.key === "Escape" && accountSheetOpen()) {
    closeAccountSheet();
    return;
  }
  if ((event.metaKey || event.ctrlKey) && !event.altKey && !event.shiftKey) {
    const key = event.key.toLowerCase();
    if (key === "k") {
      event.preventDefault();
      $("filter").focus();
      $("filter").select();
    } else if (key === "n") {
      event.preventDefault();
      if (!state.editing) startNew();
    }
  }
}

// ---------------------------------------------------------------------------
// Start-up

function takeUiConstants(answer) {
  for (const [key, native] of Object.entries(UI_CONSTANT_KEYS)) {
    const value = answer && answer[native];
    if (Number.isFinite(value) && value > 0) UI[key] = value;
  }
  $("password-hint").textContent = `At least ${UI.minPasswordLength} characters. There is no password reset.`;
  if (answer && typeof answer.default_server === "string" && answer.default_server !== "") {
    DEFAULT_SERVER = answer.default_server;
  }
}

function setServerField() {
  const stored = recall("server");
  const field = $("server");
  field.value = ALLOW_CUSTOM_SERVER && stored ? stored : DEFAULT_SERVER;
  field.placeholder = DEFAULT_SERVER;
  syncServerSummary();
}

async function showAppVersion() {
  const line = $("app-version");
  if (!line) {
    console.warn("index.html no longer carries #app-version, so the version line cannot be shown");
    return;
  }
  let version;
  try {
    version = await call("app_version");
  } catch {
    console.warn("could not read the app version");
    return;
  }
  const label = Screens.appVersionLabel(version);
  if (label === null) {
    console.warn("the app_version command answered with no version, so the version line stays hidden");
    return;
  }
  line.textContent = label;
  line.hidden = false;
}

async function startUp() {
  window.addEventListener("error", (event) => reportCrash(event.error && event.error.stack));
  window.addEventListener("unhandledrejection", (event) => reportCrash(event.reason && event.reason.stack));
  wire();
  applySafeAreaInsets();
  applyTheme(recall(THEME_KEY) || "system");
  setServerField();
  if (!ALLOW_CUSTOM_SERVER) lockServerAddress();

  const stranded = call("stranded_address", { remembered: recall("server") || null });
  const constants = call("ui_constants");
  showAppVersion();
  const warnings = call("startup_warnings");
  // Asked for the built-in address at once; a build pinned elsewhere (named by
  // "ui_constants") is asked again once that answer is in.
  refreshCapabilities();
  const session = call("session_info").then(
    (info) => {
      const screen = Screens.sessionScreen(info);
      if (screen === "locked") showLockScreen(info.email);
      else if (screen === "app") showApp(info);
    },
    (error) => setError("auth-error", error),
  );
  // The address sign-in uses comes with the limits: the notice names it once they are in.
  const constantsTaken = constants.then(takeUiConstants, () => {});
  stranded.then((address) => constantsTaken.then(() => noteStrandedServer(address)), () => {});

  const email = recall("email");
  $("email").value = email;
  setAuthMode("login");
  (email ? $("password") : $("email")).focus();

  // The address sign-in is pinned to comes with the limits: the server field,
  // its summary and the capabilities question wait for it.
  await constantsTaken;
  setServerField();
  warnings.then(
    (list) => {
      if (Array.isArray(list) && list.length > 0) showStartupWarning(list.join("\n"));
    },
    (error) => showStartupWarning(`Could not read startup warnings: ${errorText(error)}`),
  );
  refreshCapabilitiesIfMoved();
  await session;
  setInterval(pollForIdleLock, IDLE_POLL_MS);
  window.addEventListener("focus", focusLockBoxOnReturn);
  document.addEventListener("keydown", wrapTab);
  window.__zorvicResumed = handleResume;
  window.__zorvicBackgrounded = handleBackground;
  // The native side calls this the moment it locks the vault by itself (the
  // window went behind another, or the idle timeout passed).
  window.__zorvicVaultLocked = () => showLockScreen();
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") handleResume();
    else handleBackground();
  });
}

placeControls();
startUp();
