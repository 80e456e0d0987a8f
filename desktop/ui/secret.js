// The detail pane: the secret's page (fields, reveals, copies), its empty
// state, the delete confirmation, and the secret editor.

import {
  EXTRA_FIELDS_DISCLOSURE,
  NEW_PROJECT,
  NEW_SECRET_SHORTCUT,
  NO_PROJECT,
  PLATFORM,
  PROJECT_NAME_DISCLOSURE,
  REVEAL_HIDE_AFTER_MS,
  UI,
  forgetWithVault,
  isMobile,
  openSecret,
  state,
} from "./state.js";
import { latestRun } from "./runs.js";
import { $, delegate, html, icon, setHtml, showBlock } from "./markup.js";
import { call } from "./native.js";
import { copyText, mayHaveGoneThrough, release, setBusy, setError, showFieldError, toast } from "./feedback.js";
import { avatar, formatDate } from "./format.js";
import {
  closeDialog,
  closeRowMenu,
  focusInForm,
  focusOpener,
  infoButtonHtml,
  noteOpener,
  noteScreen,
  openDialog,
  openRowMenu,
  showListScreen,
  syncInvitesView,
  syncScreenChrome,
  toggleDisclosure,
  togglePasswordInput,
} from "./chrome.js";
import { act, forgetWaitingImport, refresh, settleUnsure } from "./vault.js";
import { paintProjectIcons, projectTile } from "./pictures.js";
import { renderList } from "./list.js";
import { loadSharing, openInviteDialog, sealedForHtml } from "./sharing.js";

const reveals = new Map();
// Runs of the editor: each carries what the form made on the server while it was open.
const editorRuns = latestRun();
// Runs of the delete confirmation: a delete answered after the vault left is
// dropped like a save.
const deleteRuns = latestRun();
// What had the focus when the editor opened, given it back by Cancel and Escape.
let editorOpener = null;

// The vault leaving the screen hides every revealed value, empties the
// editor's dialog and the pane, and closes the delete confirmation.
forgetWithVault(() => {
  // A save still on its way belongs to the vault that left: its answer is
  // dropped, not toasted over the lock screen.
  editorRuns.end();
  deleteRuns.end();
  clearReveals();
  forgetEditorDialog();
  editorOpener = null;
  closeDialog($("delete-dialog"));
  $("detail").textContent = "";
});

// ---------------------------------------------------------------------------
// The secret's page

function stillShowing(id) {
  return state.selected === id && !state.editing;
}

export function clearReveals() {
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

export function renderDetail() {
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

// The secret page's copy buttons, for every drawing of the page.
export function wireCopyButtons() {
  delegate("detail", "click", "[data-copy]", (button) =>
    copyText(button.getAttribute("data-copy"), button.getAttribute("data-copy-label")),
  );
  wireSecretPage();
}

// The buttons of the secret page (a readable one or one that cannot be
// decrypted), for every drawing of it: each acts on the secret open when it
// is pressed, the one the page shows. The empty vault's page offers other
// screens' actions, which app.js binds.
function wireSecretPage() {
  const withSecret = (run) => (control) => {
    const secret = openSecret();
    if (secret) run(secret, control);
  };
  delegate(
    "detail",
    "change",
    ".secret-page #detail-project",
    withSecret((secret, picker) => moveSecret(secret, picker)),
  );
  delegate("detail", "click", ".secret-page #btn-edit", withSecret((secret) => renderForm(secret)));
  delegate("detail", "click", ".secret-page #btn-head-invite", withSecret((secret) => openInviteDialog(secret)));
  delegate(
    "detail",
    "click",
    ".secret-page #btn-head-more",
    withSecret((secret, more) =>
      openRowMenu(more, [
        { label: secret.is_owner ? "Delete…" : "Remove from vault…", icon: "trash", danger: true, run: () => renderDeleteConfirm(secret) },
      ]),
    ),
  );
  delegate("detail", "click", ".secret-page #btn-delete-bottom", withSecret((secret) => renderDeleteConfirm(secret)));
}

function wireDetailActions(secret) {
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
  if (secret.is_owner) {
    const openInvite = $("btn-open-invite");
    if (openInvite) openInvite.addEventListener("click", () => openInviteDialog(secret));
    loadSharing(secret);
  }
}

async function moveSecret(secret, picker) {
  const value = picker.value;
  picker.disabled = true;
  const ok = await act("move_secret", { id: secret.id, projectId: value === NO_PROJECT ? null : Number(value) }, "Secret moved", null, "moved");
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

export function confirmDeleteOpen() {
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
    const run = deleteRuns.start();
    try {
      await call("delete_secret", { id: secret.id });
      if (!deleteRuns.isCurrent(run)) return;
      closeDialog($("delete-dialog"));
      toast(owner ? "Secret deleted" : "Removed from your vault");
      if (state.selected === secret.id) state.selected = null;
      await refresh();
      renderList();
      renderDetail();
      showListScreen();
    } catch (error) {
      if (!deleteRuns.isCurrent(run)) return;
      if (mayHaveGoneThrough(error)) {
        // The server may have deleted it: the dialog's question is answered
        // either way, and the refreshed vault shows which.
        closeDialog($("delete-dialog"));
        await settleUnsure(error, "main-error", owner ? "deleted" : "removed from your vault");
        if (!state.secrets.some((s) => s.id === secret.id)) showListScreen();
      } else {
        setError("delete-error", error);
      }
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

export function renderForm(secret) {
  editorOpener = noteOpener();
  forgetWaitingImport();
  clearReveals();
  const editing = !!secret;
  state.editing = true;
  state.editTitle = editing ? "Edit secret" : "New secret";
  state.formFields = Fields.formFieldsFrom(secret);
  // A run of the form: a project made by one submit is reused by the next.
  editorRuns.start({ secretId: editing ? secret.id : null, createdProject: null });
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
  const run = editorRuns.current;
  if (run && run.createdProject && run.createdProject.name === name) {
    return { action: "set", project_id: run.createdProject.id };
  }
  const id = await call("create_project", { name });
  if (run) run.createdProject = { name, id };
  return { action: "set", project_id: id };
}

// The editor's controls, bound once on both places it is drawn into: the
// secret pane, and the dialog the windows look edits in.
export function wireEditor() {
  for (const host of ["detail", "form-dialog"]) {
    delegate(host, "click", "#secret-form #btn-toggle-pw", (button) => togglePasswordInput($("f-password"), button));
    delegate(host, "click", "#secret-form #btn-generate", generateIntoForm);
    delegate(host, "click", "#secret-form #btn-more-details", (button) => toggleDisclosure(button, $("more-details")));
    delegate(host, "click", "#secret-form #btn-add-field", addFormField);
    delegate(host, "input", "#secret-form #f-name", () => showFieldError("f-name", ""));
    delegate(host, "change", "#secret-form #f-project", pickFormProject);
    delegate(host, "click", "#secret-form #btn-cancel", cancelEditing);
    delegate(host, "keydown", "#secret-form", editorKey);
    delegate(host, "submit", "#secret-form", (_form, event) => {
      event.preventDefault();
      const run = editorRuns.current;
      if (run) saveForm(run.secretId);
    });
    delegate(host, "input", "#custom-fields .cf-label", (label) => {
      const i = customFieldIndex(label);
      state.formFields[i] = { ...state.formFields[i], label: label.value };
    });
    delegate(host, "input", "#custom-fields .cf-value", (value) => {
      const i = customFieldIndex(value);
      state.formFields[i] = Fields.valueEdited(state.formFields[i], value.value);
      value.placeholder = state.formFields[i].kept ? "Unchanged" : "Value";
    });
    delegate(host, "change", "#custom-fields .cf-hide input", (box) => {
      const i = customFieldIndex(box);
      state.formFields[i] = Fields.secretToggled(state.formFields[i], box.checked);
      renderFormFields();
      const again = $("custom-fields").querySelector(`.custom-field[data-index="${i}"] .cf-hide input`);
      if (again) again.focus();
    });
    delegate(host, "click", "#custom-fields .cf-remove", (button) => {
      state.formFields.splice(customFieldIndex(button), 1);
      renderFormFields();
    });
  }
}

function customFieldIndex(control) {
  return Number(control.closest(".custom-field").getAttribute("data-index"));
}

async function generateIntoForm() {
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
}

function pickFormProject(picker) {
  const isNew = picker.value === NEW_PROJECT;
  showBlock("new-project-field", isNew);
  if (isNew) $("f-new-project").focus();
  const project = state.projects.find((p) => String(p.id) === picker.value);
  setHtml($("f-project-tile"), project ? projectTile(project, "xs") : html``);
  paintProjectIcons($("f-project-tile"));
}

function editorKey(form, event) {
  if (event.key === "Escape") {
    event.preventDefault();
    cancelEditing();
  } else if (Screens.isSaveShortcut(event)) {
    event.preventDefault();
    if (typeof form.requestSubmit === "function") form.requestSubmit();
    else $("btn-save").click();
  }
}

// Saves the editor's form: a new secret when `secretId` is null.
async function saveForm(secretId) {
  const editing = secretId !== null;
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
  const run = editorRuns.current;
  const button = $("btn-save");
  setBusy(button, true, "Saving…");
  try {
    form.project = await chosenProject();
    if (editing) {
      if (form.password === "") form.password = null;
      await call("update_secret", { id: secretId, form });
      if (!editorRuns.isCurrent(run)) return;
      toast("Changes saved");
    } else {
      const id = await call("create_secret", { form });
      if (!editorRuns.isCurrent(run)) return;
      state.selected = id;
      toast("Secret created");
    }
  } catch (error) {
    if (editorRuns.isCurrent(run) && mayHaveGoneThrough(error)) {
      // The form stays as typed, nothing lost; the refreshed list beside it
      // shows whether the server holds the secret before it is saved again.
      await settleUnsure(error, "form-error", "saved");
    } else if (editorRuns.isCurrent(run) && $("form-error")) {
      setError("form-error", error);
      if (error instanceof FieldError) focusInForm($(error.fieldId));
    }
    release(button);
    return;
  }
  editorRuns.end();
  state.editing = false;
  state.formFields = [];
  if (PLATFORM === "windows") forgetEditorDialog();
  await refresh();
  renderDetail();
}

export function cancelEditing() {
  editorRuns.end();
  state.editing = false;
  state.formFields = [];
  if (PLATFORM === "windows") forgetEditorDialog();
  renderDetail();
  const opener = editorOpener;
  editorOpener = null;
  focusOpener(opener, "btn-edit", "btn-new", "btn-back");
}

// Closing alone would leave a typed or generated password in the dialog's
// fields, and a hidden extra value in formFields.
export function forgetEditorDialog() {
  const dialog = $("form-dialog");
  closeDialog(dialog);
  if (dialog) dialog.textContent = "";
  state.formFields = [];
}
