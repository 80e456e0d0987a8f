// The account's tool forms, each taking the detail pane over: export,
// import, the passphrase change, the Google sign-in link and signing out the
// other devices.

import { GOOGLE_LINK_NOTE, SIGN_OUT_OTHERS_NOTE, UI, forgetWithVault, state } from "./state.js";
import { $, delegate, html, icon, setHtml } from "./markup.js";
import { call } from "./native.js";
import { errorText, release, retryLater, setBusy, setError, showFieldError, toast } from "./feedback.js";
import { plural } from "./format.js";
import {
  closeRowMenu,
  focusOpener,
  infoButtonHtml,
  noteOpener,
  noteScreen,
  secretInputHtml,
  showDetailScreen,
  showListScreen,
  submitFormOnEnter,
  syncInvitesView,
  wireSecretInputs,
} from "./chrome.js";
import { cancelWaitingImport, forgetWaitingImport, refresh, showImportStop, stillOn } from "./vault.js";
import { closeAccountSheet, renderGoogleChip } from "./account.js";
import { renderList } from "./list.js";
import { clearReveals, renderDetail } from "./secret.js";
import { signOutAfterAmbiguousChange } from "./signin.js";

const IMPORT_SOURCES = ["zorvic export", "Bitwarden", "1Password", "Chrome", "Apple Passwords"];
const IMPORT_PROGRESS_POLL_MS = 250;
const IMPORT_LIST_OPEN_UP_TO = 20;
const REPEAT_MISMATCH = "This does not match the passphrase above.";

// What the controls of the form on show need of its drawing: the export's
// counts, the import's file and preview.
const shown = { counts: null, file: null, preview: null };

// What had the focus when an account tool took the pane over (a chip of the
// account sheet, the empty vault's Import button), given back when the tool
// closes; the Google link form that follows signing out the other devices
// keeps that form's.
let toolOpener = null;

// A vault that has left the screen leaves no preview of a file behind.
forgetWithVault(() => {
  toolOpener = null;
  shown.counts = null;
  shown.file = null;
  shown.preview = null;
});

// ---------------------------------------------------------------------------
// Taking the pane over

// The forms' Cancel buttons, which Escape presses too.
const TOOL_CANCELS = ["btn-ex-cancel", "btn-im-cancel", "btn-pp-cancel", "btn-gl-cancel", "btn-soa-cancel"];

export function takeOverPaneForAccountTool(title, { keepOpener = false } = {}) {
  if (!keepOpener) toolOpener = noteOpener();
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
  giveFocusBack();
}

// The sheet the tools are reached from is closed by now: the account button
// stands for it.
function giveFocusBack() {
  const opener = toolOpener;
  toolOpener = null;
  focusOpener(opener, "btn-account");
}

function openToolForm(title) {
  takeOverPaneForAccountTool(title);
  clearReveals();
  closeRowMenu();
}

export function closeToolForm() {
  state.editing = false;
  state.exportReady = null;
  renderDetail();
  showListScreen();
  giveFocusBack();
}

// ---------------------------------------------------------------------------
// The forms

// The tool forms' controls, bound once on the pane they are drawn into.
export function wireToolForms() {
  const exportBoxes = "#export-form #ex-account, #export-form #ex-new, #export-form #ex-confirm";
  delegate("detail", "input", exportBoxes, (box) => {
    if (box.id === "ex-account") setError("ex-account-error", "");
    updateExportForm(shown.counts);
  });
  delegate("detail", "keydown", exportBoxes, (box, event) => submitFormOnEnter(box.form, event));
  delegate("detail", "change", "#export-form #ex-shared", () => updateExportForm(shown.counts));
  delegate("detail", "submit", "#export-form", (_form, event) => submitExport(event, shown.counts));
  delegate("detail", "click", "#btn-ex-retry", saveExport);
  delegate("detail", "click", "#btn-ex-cancel, #btn-ex-discard, #btn-ex-done, #btn-im-done", closeToolForm);

  delegate("detail", "click", "#btn-im-choose", (button) => {
    if (button.closest("#import-passphrase-form")) {
      forgetWaitingImport();
      drawImportChooser();
    }
    chooseImportFile();
  });
  delegate("detail", "click", "#btn-im-cancel", cancelImport);
  delegate("detail", "input", "#import-passphrase-form #im-passphrase", (box) => {
    setError("im-passphrase-error", "");
    $("btn-im-open").disabled = box.value === "";
  });
  delegate("detail", "submit", "#import-passphrase-form", (_form, event) => {
    event.preventDefault();
    const box = $("im-passphrase");
    if (box.value !== "") openImportExport(shown.file, box.value);
  });
  delegate("detail", "change", "#import-preview-form #im-existing", updateImportPreview);
  delegate("detail", "submit", "#import-preview-form", (_form, event) => {
    event.preventDefault();
    const box = $("im-existing");
    if (chosenImportCount() > 0) runImport(shown.file, shown.preview, !!(box && box.checked));
  });

  delegate("detail", "input", "#passphrase-form #pp-new, #passphrase-form #pp-confirm", (box) => showFieldError(box.id, ""));
  delegate("detail", "click", "#btn-pp-cancel", leaveAccountTool);
  // Escape closes a tool's form the way its Cancel button does.
  delegate("detail", "keydown", ".card", (card, event) => {
    if (event.key !== "Escape" || event.defaultPrevented) return;
    const cancel = TOOL_CANCELS.map((id) => $(id)).find((button) => button && card.contains(button) && !button.disabled);
    if (!cancel) return;
    event.preventDefault();
    event.stopPropagation();
    cancel.click();
  });
  delegate("detail", "submit", "#passphrase-form", (_form, event) => submitPassphraseChange(event));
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

export function renderExportForm() {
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
  shown.counts = counts;
  wireSecretInputs($("export-form"));
  updateExportForm(counts);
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
  $("btn-ex-done").focus();
}

// Import

function cancelImport() {
  closeToolForm();
}

export function renderImportForm() {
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
  shown.file = file;
  wireSecretInputs($("import-passphrase-form"));
  $("im-passphrase").focus();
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
  shown.file = file;
  shown.preview = preview;
  updateImportPreview();
  $("btn-im-run").focus({ preventScroll: true });
}

// How many secrets the preview on show would import, as its box stands.
function chosenImportCount() {
  const preview = shown.preview;
  const box = $("im-existing");
  return box && box.checked ? Number(preview.to_import_with_existing) || 0 : Number(preview.to_import) || 0;
}

function updateImportPreview() {
  const n = chosenImportCount();
  const room = importRoom(shown.preview.room);
  const button = $("btn-im-run");
  if (button.getAttribute("aria-busy") !== "true") {
    // The button says what pressing it brings in: past the account's room the
    // run stops when it is full, so it never offers more than fits.
    const fits = room === null || n <= room;
    button.disabled = n === 0 || room === 0;
    const label =
      n === 0 ? "Nothing to import" : fits ? `Import ${plural(n, "secret")}` : room === 0 ? "No room to import" : `Import ${room} of ${n}`;
    setHtml(button, html`${icon("check")}${label}`);
  }
  $("im-room").textContent =
    room === null || n <= room
      ? ""
      : room === 0
        ? "This account is full: it has no room for more secrets."
        : `This account has room for ${room} more. The import will stop when it is full.`;
}

async function runImport(file, preview, includeExisting) {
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
    const here = stillOn(visit);
    if (here) renderImportDone(file, preview, outcome);
    else toast(importResultMessage(file, preview, outcome));
    if (outcome.stopped) showImportStop(importStopNote(file, preview, outcome), { shownNow: here });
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
    updateImportPreview();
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

// Why a run stopped and what is left, as the result screen says it.
function importStopText(preview, outcome) {
  const stopped = outcome.stopped;
  const toGo = plural(Number(outcome.not_imported) || 0, "secret");
  return stoppedAtFullAccount(preview, outcome)
    ? `Stopped at "${stopped.entry}": this account is full. ${toGo} did not fit.`
    : `${importStopSentence(stopped)} ${toGo} still to go. Import the same file again to bring in the rest. What is already in will be left out.`;
}

// The same, told away from the result screen, where the file is not named.
function importStopNote(file, preview, outcome) {
  return `The import from ${file.file_name} stopped. ${importStopText(preview, outcome)}`;
}

function renderImportDone(file, preview, outcome) {
  const stopped = outcome.stopped;
  const skipped = Number(outcome.skipped_existing) || 0;
  const stopText = stopped ? importStopText(preview, outcome) : "";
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
  $("btn-im-done").focus();
}

// The passphrase change

export function renderPassphraseForm() {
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
  wireSecretInputs($("passphrase-form"));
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
  leaveAccountTool();
  refresh();
}

// ---------------------------------------------------------------------------
// The Google sign-in link and signing out the other devices

export function renderGoogleLinkForm({ afterEviction = false } = {}) {
  const linked = (state.user && state.user.google_email) || null;
  takeOverPaneForAccountTool(linked ? "Google sign-in" : "Link Google", { keepOpener: afterEviction });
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

export function renderSignOutOthersForm() {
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
