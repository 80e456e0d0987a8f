// Sign-in and account creation, the server address, the Google sign-in
// steps, the lock screen, and the vault coming onto the screen and leaving it
// for the sign-in form.

import {
  ALLOW_CUSTOM_SERVER,
  DEFAULT_SERVER_BUILT_IN,
  TOKEN_MISSING_ERROR,
  TOKEN_OPTIONAL_HINT,
  TOKEN_REQUIRED_HINT,
  UI,
  UI_CONSTANT_KEYS,
  forgetVault,
  state,
} from "./state.js";
import { $, html, icon, setHtml, showBlock } from "./markup.js";
import { call } from "./native.js";
import { recall, remember } from "./storage.js";
import { errorText, release, setBusy, setError, showStartupWarning } from "./feedback.js";
import { closeDialog, concealPassphraseBoxes, lockScreenIsUp, noteScreen } from "./chrome.js";
import { forgetWaitingImport, refresh, takeVaultOffScreen } from "./vault.js";
import { loadLockSettings, loadTelemetryChoice, renderGoogleChip } from "./account.js";
import { renderList } from "./list.js";
import { fingerprintHtml } from "./sharing.js";
import { renderDetail } from "./secret.js";

// The address every sign-in goes to. The native side pins sign-in to its own
// built-in address and reports it through "ui_constants"; the page follows it.
let DEFAULT_SERVER = DEFAULT_SERVER_BUILT_IN;
let signInWaitTimer = null;

// ---------------------------------------------------------------------------
// Sign-in and account creation

export function setAuthMode(mode) {
  state.authMode = AuthForm.showMode(mode, { keepButton: !!signInWaitTimer });
  if (state.authMode !== "register") state.tokenFieldOpen = false;
  renderTokenPrompt();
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

export function lockServerAddress() {
  $("auth").classList.add("server-locked");
  const field = $("server");
  field.readOnly = true;
  field.setAttribute("aria-readonly", "true");
  field.tabIndex = -1;
  const line = $("btn-server-change");
  line.disabled = true;
  line.tabIndex = -1;
}

export function syncServerSummary() {
  $("server-summary").textContent = Screens.serverSummaryText($("server").value, DEFAULT_SERVER);
}

export function showServerField() {
  if (!ALLOW_CUSTOM_SERVER) return;
  $("auth").classList.add("server-open");
  $("server").focus();
}

export function noteStrandedServer(address) {
  if (address == null) return;
  const notice = $("server-stranded");
  setHtml(
    notice,
    html`${icon("alert")}<span>This app signs in to <b>${DEFAULT_SERVER}</b>. You last used <b>${address}</b>, and an account made there can only be opened there — its password is tied to that address, so signing in here will be refused.</span>`,
  );
  notice.hidden = false;
  notice.classList.remove("hidden");
}

// Whether a capabilities question has been answered (or failed) yet: until
// then the form does not guess at what the server asks for.
let capabilitiesAnswered = false;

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
  capabilitiesAnswered = true;
  if (state.incompatible !== null) setError("auth-error", state.incompatible);
  else if (showedMismatch) setError("auth-error", "");
  syncGoogleBlock();
  renderTokenPrompt();
  renderGoogleChip();
}

// Asked only once the address sign-in goes to is known: a build pinned to
// another server refuses the built-in one.
export async function refreshCapabilitiesIfMoved() {
  await constantsIn;
  if (currentServerUrl() !== state.capabilitiesFor) refreshCapabilities();
}

function syncGoogleBlock() {
  const offered = !!(state.capabilities && state.capabilities.google_sign_in);
  const passwordFormUp = !$("auth-form").classList.contains("hidden") && !$("auth-form").hidden;
  $("google-block").hidden = !(offered && state.google === null && passwordFormUp);
  $("google-block").classList.toggle("hidden", !(offered && state.google === null && passwordFormUp));
}

function renderTokenPrompt() {
  // Before the server's first answer the question stays away: it would show
  // for a moment on a server that needs no token.
  let says = false;
  if (capabilitiesAnswered) says = state.capabilities ? state.capabilities.registration_token_required : undefined;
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

export function showTokenField() {
  state.tokenFieldOpen = true;
  renderTokenPrompt();
  $("registration-token").focus();
}

function askForToken(error) {
  return !!error && error.code === "registration_refused" && !(state.capabilities && state.capabilities.registration_closed === true);
}

export async function authenticate(event) {
  event.preventDefault();
  const button = $("btn-auth");
  if (button.disabled) return;
  setError("auth-error", "");
  clearSignInProblem();
  const registering = state.authMode === "register";
  const busyLabel = registering ? "Creating account…" : "Unlocking…";
  await afterConstants(button, busyLabel);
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
  setBusy(button, true, busyLabel);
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

export function clearSignInProblemOnTyping() {
  if (!signInWaitTimer && $("auth-error").textContent !== "") {
    setError("auth-error", "");
    clearSignInProblem();
  }
}

// ---------------------------------------------------------------------------
// The lock screen and the Google sign-in steps

export function showLockScreen(email) {
  noteScreen("lock");
  closeDialog($("telemetry-dialog"));
  const name = email || (state.user && state.user.email) || null;
  if (lockScreenIsUp()) return;
  takeVaultOffScreen();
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
  concealPassphraseBoxes();
  $("lock-password").focus();
}

// A vault that locked while the window was away shows the lock screen before
// the window has the focus back, and the engine may then give the focus to
// the document rather than the box: typing on return goes into the box.
export function focusLockBoxOnReturn() {
  if (lockScreenIsUp() && !$("lock-form").contains(document.activeElement)) $("lock-password").focus();
}

function showTabs(show) {
  const tabs = $("tab-login").closest(".segmented");
  if (tabs) {
    tabs.hidden = !show;
    tabs.classList.toggle("hidden", !show);
  }
}

export function hideLockScreen() {
  showBlock("lock-form", false);
  $("lock-password").value = "";
  setError("lock-error", "");
  showBlock("auth-form", true);
  showTabs(true);
  showSignUpChrome(true);
  syncGoogleBlock();
  $("auth-title").textContent = "Welcome back";
}

export async function submitUnlock(event) {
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
    // The refused passphrase goes: the message says what happened, and a box
    // still holding it would keep this page (and all it held of the vault)
    // from being replaced by a fresh one.
    box.value = "";
    box.focus();
  }
  release(button);
}

export async function signOutFromLockScreen() {
  try {
    await call("logout");
  } catch {
    // the native log-out drops the local session whatever the server says
  }
  hideLockScreen();
  resetToSignedOut();
  $("password").focus();
}

export async function pollForIdleLock() {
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

export function handleBackground() {
  if (!onAPhone()) return;
  call("app_backgrounded").catch(() => console.warn("could not record going into the background"));
}

export async function handleResume() {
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

export async function startGoogleSignIn() {
  const button = $("btn-google");
  if (button.disabled) return;
  const busyLabel = "Waiting for your browser…";
  setError("auth-error", "");
  await afterConstants(button, busyLabel);
  const serverUrl = currentServerUrl();
  setBusy(button, true, busyLabel);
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

export async function submitGooglePassphrase(event) {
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

export function cancelGoogleSignIn() {
  state.google = null;
  showGoogleForm(false);
  setAuthMode(state.authMode);
}

// ---------------------------------------------------------------------------
// The vault coming onto the screen, and leaving it for the sign-in form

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

export function showApp(user) {
  state.user = user;
  writeAccountFacts(user);
  renderGoogleChip();
  $("auth").classList.add("hidden");
  $("app").classList.remove("hidden");
  // Whatever an earlier vault left behind is gone before this one is drawn.
  forgetVault();
  // The listing is asked for first: drawing the vault's frame the first time
  // takes a while, and the listing's answer is on its way meanwhile.
  refresh();
  renderList();
  renderDetail();
  loadLockSettings();
  noteScreen("vault");
  loadTelemetryChoice();
}

// Signing out, from the vault or the lock screen, or followed after a change
// that signed this device out too.
export function resetToSignedOut() {
  state.user = null;
  takeVaultOffScreen();
  noteScreen("sign_in");
  $("auth").classList.remove("server-open");
  hideLockScreen();
  concealPassphraseBoxes();
  // Whoever signs in next is most likely coming back: the form opens on Log in
  // whichever tab the last person used.
  setAuthMode("login");
}

export async function logout() {
  // A file waiting to be imported is let go while the session that read it
  // can still answer; signed out, the native side would only say so.
  forgetWaitingImport();
  await call("logout");
  resetToSignedOut();
  $("password").focus();
}

// This device is signed out too: follow it back to the sign-in screen and say why there.
export function signOutAfterAmbiguousChange(error) {
  resetToSignedOut();
  signedOutNotice = errorText(error);
  showStartupWarning(signedOutNotice);
  $("password").focus();
}

// ---------------------------------------------------------------------------
// The notice a fresh page takes over
//
// Once the vault has left the screen, the shell loads a fresh page behind
// this one and puts it in this one's place when both show the same (this
// page's process goes, with all it held). What this page shows of its own on
// the lock or sign-in screen is carried over: the shell asks this page for it
// and hands it to the fresh one. Neither makes a call.

// The text of the sign-in screen's notice of a sign-out the person did not ask for.
let signedOutNotice = null;

function signedOutBanner(text) {
  return Array.from(document.querySelectorAll(".startup-warning")).find(
    (banner) => banner.querySelector(":scope > span")?.textContent === text,
  );
}

export function noticeShown() {
  if (lockScreenIsUp()) {
    const text = $("lock-error").textContent;
    return text ? { screen: "lock", text } : null;
  }
  if (signedOutNotice !== null && signedOutBanner(signedOutNotice)) return { screen: "sign_in", text: signedOutNotice };
  return null;
}

export function showNotice(notice) {
  if (!notice || typeof notice.text !== "string") return;
  if (notice.screen === "lock" && lockScreenIsUp()) setError("lock-error", notice.text);
  if (notice.screen === "sign_in" && !lockScreenIsUp() && !signedOutBanner(notice.text)) {
    signedOutNotice = notice.text;
    showStartupWarning(notice.text);
  }
}

// ---------------------------------------------------------------------------
// Start-up

// The address sign-in goes to and the form's limits come with the app's
// constants. A form sent before they are in waits for them, its button busy,
// so it never goes to the built-in address of a build pinned elsewhere; so
// does the capabilities question.
let constantsPending = true;
let constantsTaken;
const constantsIn = new Promise((resolve) => (constantsTaken = resolve));

export function takeUiConstantsFrom(answer) {
  answer
    .then(takeUiConstants, () => {})
    .finally(() => {
      constantsPending = false;
      constantsTaken();
    });
  return constantsIn;
}

async function afterConstants(button, label) {
  if (!constantsPending) return;
  setBusy(button, true, label);
  await constantsIn;
  setBusy(button, false);
}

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

export function setServerField() {
  const stored = recall("server");
  const field = $("server");
  field.value = ALLOW_CUSTOM_SERVER && stored ? stored : DEFAULT_SERVER;
  field.placeholder = DEFAULT_SERVER;
  syncServerSummary();
}
