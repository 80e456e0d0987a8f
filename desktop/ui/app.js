// The page's behaviour: draws the signed-out, locked and vault screens from the
// native side's answers and sends every action to it as a named command. It
// holds no keys and does no cryptography; every check it makes for the
// person's sake is made again on the native side or by the server.
//
// This module is the entry the page loads, on top of every other: it binds
// the page's controls once, wires the few things a lower module hands upwards,
// and starts up. The page's modules import one way only, each from those
// below it (the eslint rule zorvic/page-imports-one-way refuses a circle):
//
//   state.js        constants, the state every screen shares, forgetting the vault
//   runs.js         "only the latest run counts"
//   markup.js       the html`` tag, markup writing, icons, element lookups
//   native.js       the native channel: `call`
//   storage.js      local storage
//   feedback.js     errors, toasts, busy buttons, the lasting warning, copying
//   format.js       counts, dates, tints and letter tiles
//   chrome.js       dialogs and the Tab round, disclosures, menus, phone screens,
//                   screen notes, theme
//   vault.js        the refresh, the offline banner, the waiting import,
//                   taking the vault off the screen
//   pictures.js     project tiles and their pictures
//   account.js      the account sheet and the settings
//   list.js         the list column: the vault list, the search, the source list
//   sharing.js      the sharing card, revoking, the invite dialog
//   secret.js       the detail pane: the secret's page and the editor
//   invitations.js  received invitations
//   projects.js     the projects panel and its dialogs
//   signin.js       sign-in, the lock screen, the vault coming on and off
//   tools.js        the account's tool forms: export, import, passphrase, Google
//   app.js          start-up and wiring
//
// A lower module never imports a higher one. What it must hand upwards goes
// through a hook that this module sets at start-up (the lock screen when a
// command finds the vault locked, the drawing of a fresh listing, the
// sign-out of an expired session); what each module keeps of the open vault
// it registers with forgetWithVault (state.js), so that every way the vault
// leaves the screen forgets all of it.
//
// Markup is only ever built with the `html` tag (markup.js), which passes every
// interpolated value through Screens.esc, and only ever written through
// `unwrapMarkup`, which refuses anything the tag did not build.

import { ALLOW_CUSTOM_SERVER, IDLE_POLL_MS, MOBILE_QUERY, THEME_KEY, openSecret, state } from "./state.js";
import { $, delegate, on } from "./markup.js";
import { call, whenVaultLocked } from "./native.js";
import { recall } from "./storage.js";
import { copyText, errorText, setError, showStartupWarning } from "./feedback.js";
import {
  applySafeAreaInsets,
  applyTheme,
  barMenuItems,
  chooseTheme,
  closeBarMenu,
  closeDialog,
  closeRowMenu,
  menuKeydown,
  openBarMenu,
  placeControls,
  rowMenu,
  showDetailScreen,
  showListScreen,
  syncScreenAfterRefresh,
  toggleDisclosure,
  togglePasswordInput,
  wrapTab,
} from "./chrome.js";
import { refresh, whenSessionExpired, whenVaultListed } from "./vault.js";
import { loadProjectIcons } from "./pictures.js";
import {
  accountSheetOpen,
  answerTelemetry,
  closeAccountSheet,
  openAccountSheet,
  reportCrash,
  saveLockSettings,
  showLegal,
} from "./account.js";
import { clearSearch, listDrawingCurrent, listKeydown, renderList, showMatches, syncSearchClear, syncSpanHead } from "./list.js";
import { closeInviteDialog, openInviteDialog, submitInvite, wireSharing } from "./sharing.js";
import { cancelEditing, confirmDeleteOpen, renderDetail, renderForm, wireCopyButtons, wireEditor } from "./secret.js";
import { renderInvites, showInvitesScreen, wireInvitations } from "./invitations.js";
import { openNewProjectDialog, renderProjectsPanel, wireProjectDialogs, wireProjectRows } from "./projects.js";
import {
  authenticate,
  cancelGoogleSignIn,
  clearSignInProblemOnTyping,
  focusLockBoxOnReturn,
  handleBackground,
  handleResume,
  lockServerAddress,
  logout,
  noteStrandedServer,
  noticeShown,
  pollForIdleLock,
  refreshCapabilitiesIfMoved,
  setAuthMode,
  setServerField,
  showApp,
  showLockScreen,
  showNotice,
  showServerField,
  showTokenField,
  signOutFromLockScreen,
  startGoogleSignIn,
  submitGooglePassphrase,
  submitUnlock,
  syncServerSummary,
  takeUiConstantsFrom,
} from "./signin.js";
import {
  closeToolForm,
  renderExportForm,
  renderGoogleLinkForm,
  renderImportForm,
  renderPassphraseForm,
  renderSignOutOthersForm,
  wireToolForms,
} from "./tools.js";

// ---------------------------------------------------------------------------
// What lower modules hand upwards

// A fresh listing, its answers in the state: the list, the invitations, the
// detail pane unless a form or the projects panel holds it (a secret deleted
// elsewhere is no longer open), the phone's screen, then the pictures.
function drawListing() {
  renderList();
  renderInvites();
  if (state.selected !== null && !state.secrets.some((s) => s.id === state.selected)) state.selected = null;
  if (!state.editing && !state.showingProjects) renderDetail();
  syncScreenAfterRefresh();
  loadProjectIcons();
}

function wireHooks() {
  whenVaultLocked(() => showLockScreen());
  whenVaultListed(drawListing);
  whenSessionExpired(logout);
}

// ---------------------------------------------------------------------------
// Moving between the vault's views

// The source list's buttons, for every drawing of it.
function wireSidebar() {
  delegate("side-views", "click", "[data-view]", (button) => chooseView(button.getAttribute("data-view"), null));
  delegate("side-projects", "click", "[data-project]", (button) => {
    const project = state.projects.find((p) => String(p.id) === button.getAttribute("data-project"));
    chooseView("project", project ? project.id : null);
  });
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

// The back button: while editing it acts as Cancel (the secret editor's own
// way, or an account tool's); otherwise the list shows.
function goBack() {
  if (state.editing) {
    if ($("secret-form")) cancelEditing();
    else closeToolForm();
    return;
  }
  showListScreen();
}

// ---------------------------------------------------------------------------
// Binding the controls and starting up

function wire() {
  wireProjectDialogs();
  wireProjectRows();
  wireInvitations();
  wireSharing();
  wireSidebar();
  delegate("detail", "click", ".empty #btn-empty-new", () => startNew());
  delegate("detail", "click", ".empty #btn-empty-import", () => renderImportForm());
  wireCopyButtons();
  wireEditor();
  wireToolForms();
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

// What the person did on the sign-in form before this script ran (see
// authform.js) is taken over as it stands: the mode they chose, the buttons
// they clicked, the form they sent. Start-up fills in the remembered address
// and puts the focus in the form only when the person has done nothing yet:
// their text, the box they are in and where the caret is stay theirs.
function takeOverSignInForm() {
  const early = AuthForm.takeOver();
  setAuthMode(early.mode);
  if (!early.touched) {
    const emailBox = $("email");
    if (emailBox.value === "") emailBox.value = recall("email");
    if (!document.activeElement || document.activeElement === document.body) {
      (emailBox.value ? $("password") : emailBox).focus();
    }
  }
  for (const button of early.clicked) button.click();
  if (early.submitted) $("auth-form").requestSubmit();
}

async function startUp() {
  wireHooks();
  window.addEventListener("error", (event) => reportCrash(event.error && event.error.stack));
  window.addEventListener("unhandledrejection", (event) => reportCrash(event.reason && event.reason.stack));
  wire();
  applySafeAreaInsets();
  applyTheme(recall(THEME_KEY) || "system");
  if (!ALLOW_CUSTOM_SERVER) lockServerAddress();

  // The address sign-in uses comes with the limits: the server field, its
  // summary, the stranded notice and the capabilities question wait for it,
  // and each start-up command is sent once.
  const constantsTaken = takeUiConstantsFrom(call("ui_constants"));
  const stranded = call("stranded_address", { remembered: recall("server") || null });
  showAppVersion();
  const warnings = call("startup_warnings");
  const session = call("session_info").then(
    (info) => {
      const screen = Screens.sessionScreen(info);
      if (screen === "locked") showLockScreen(info.email);
      else if (screen === "app") showApp(info);
    },
    (error) => setError("auth-error", error),
  );
  takeOverSignInForm();

  await constantsTaken;
  setServerField();
  stranded.then(noteStrandedServer, () => {});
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
  // The shell carries this page's notice to the fresh page that takes its
  // place after the vault has left the screen (see signin.js).
  window.__zorvicNoticeShown = noticeShown;
  window.__zorvicShowNotice = showNotice;
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") handleResume();
    else handleBackground();
  });
}

placeControls();
startUp();
