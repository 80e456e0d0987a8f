// The projects panel, the New project dialog and the delete confirmation.

import { UI, forgetWithVault, state } from "./state.js";
import { latestRun } from "./runs.js";
import { $, delegate, html, icon, on, setHtml } from "./markup.js";
import { call } from "./native.js";
import { mayHaveGoneThrough, release, setBusy, setError, setUnsure, toast } from "./feedback.js";
import { hashHue, plural } from "./format.js";
import {
  closeDialog,
  closeRowMenu,
  noteScreen,
  openDialog,
  openRowMenu,
  showDetailScreen,
  submitOnEnter,
  syncInvitesView,
} from "./chrome.js";
import { forgetWaitingImport, refresh, settleUnsure } from "./vault.js";
import { keepPicture, paintProjectIcons, pictureFor, projectTile } from "./pictures.js";
import { closeAccountSheet } from "./account.js";
import { renderList } from "./list.js";
import { renderDetail } from "./secret.js";

// The dialogs close, without giving the focus back, with the vault.
forgetWithVault(() => {
  closeProjectDeleteDialog({ restoreFocus: false });
  closeNewProjectDialog({ restoreFocus: false });
});

// ---------------------------------------------------------------------------
// The projects panel, the New project dialog and the delete confirmation

const PROJECTS_NOTE =
  "Group your secrets under headings. Deleting a project keeps its secrets. Its name and picture are not encrypted, so the server can see them, and which secrets are filed under it.";
const PROJECT_NAME_MISSING = "Give the project a name.";

// The picture chosen in the New project dialog: {hash, png, url} or null.
export let newProjectPicture = null;
// One opening of the New project dialog: a pick answered after it closed is dropped.
const newProjectRuns = latestRun();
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

export function renderProjectsPanel() {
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
  if (focus) {
    const target = document.querySelector(focus) || $("btn-project-new");
    if (target) target.focus();
  }
}

function projectById(id) {
  return state.projects.find((p) => String(p.id) === String(id)) || null;
}

// The projects panel's controls (its rows' buttons, the rename form, New
// project and Done), for every drawing of the panel.
export function wireProjectRows() {
  wireProjectsPanel();
  delegate("detail", "click", ".projects-panel [data-rename]", (button) => {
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
  delegate("detail", "click", ".projects-panel [data-delete]", (button) =>
    openProjectDeleteDialog(Number(button.getAttribute("data-delete")), button),
  );
  delegate("detail", "click", ".projects-panel [data-picture]", (button) =>
    openProjectPictureMenu(button, Number(button.getAttribute("data-picture"))),
  );
}

function closeProjectRow(clearError) {
  const id = state.projectRow && state.projectRow.id;
  state.projectRow = null;
  if (clearError) setError("projects-error", "");
  drawProjectsPanel({ focus: `[data-rename="${id}"]` });
}

function wireProjectsPanel() {
  delegate("detail", "click", "#project-form [data-cancel-row]", () => closeProjectRow(true));
  delegate("detail", "keydown", "#project-form", (_form, event) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    event.stopPropagation();
    closeProjectRow(false);
  });
  delegate("detail", "submit", "#project-form", (_form, event) => {
    event.preventDefault();
    const id = state.projectRow && state.projectRow.id;
    const name = projectNameFrom("project-name", "projects-error");
    if (!name) return;
    runProjectAction("rename_project", { id, name }, $("btn-project-save"), "Project renamed", () => `[data-rename="${id}"]`);
  });
  delegate("detail", "click", ".projects-panel #btn-project-new", (button) => openNewProjectDialog(button));
  delegate("detail", "click", ".projects-panel #btn-projects-done", () => {
    state.showingProjects = false;
    state.projectRow = null;
    renderList();
    renderDetail();
  });
}

// The name typed in a project form, trimmed; an empty one says so on the
// form's error line and puts the cursor back in the box.
function projectNameFrom(boxId, errorId) {
  const box = $(boxId);
  const name = box.value.trim();
  if (!name) {
    setError(errorId, PROJECT_NAME_MISSING);
    box.focus();
  }
  return name;
}

async function runProjectAction(command, args, button, successMessage, focusAfter) {
  setError("projects-error", "");
  setBusy(button, true);
  try {
    await call(command, args);
  } catch (error) {
    if (mayHaveGoneThrough(error)) {
      state.projectRow = null;
      await settleProjects(error, "renamed", focusAfter());
      return false;
    }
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

// A change of projects whose answer was lost: the panel is drawn again from
// what the server holds, and says that the change may have been made.
async function settleProjects(error, done, focus) {
  const line = state.showingProjects ? "projects-error" : "main-error";
  await settleUnsure(error, line, done);
  if (!state.showingProjects) return;
  const text = $(line).textContent;
  drawProjectsPanel({ focus });
  setUnsure(line, text);
}

async function changeProjectPicture(command, id, successMessage) {
  setError("projects-error", "");
  let answer;
  try {
    answer = await call(command, { id });
  } catch (error) {
    if (!mayHaveGoneThrough(error)) setError("projects-error", error);
    else await settleProjects(error, "changed", `[data-picture="${id}"]`);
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
  if (newProjectPicture && newProjectPicture.url && pictureFor(newProjectPicture.hash) !== newProjectPicture.url) {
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
  // Without a picture the button is named by its words ("Add picture"); the
  // tile's letter above them is hidden from assistive technology, so the name
  // is the words a person sees and says. With one, the words give way.
  if (picture) pick.setAttribute("aria-label", "Change picture");
  else pick.removeAttribute("aria-label");
  pick.classList.toggle("is-picked", !!picture);
  $("project-new-picked").hidden = !picture;
}

function syncNewProjectCreate() {
  const create = $("btn-project-new-create");
  if (create.getAttribute("aria-busy") === "true") return;
  create.disabled = $("project-new-name").value.trim() === "";
}

export function openNewProjectDialog(opener) {
  newProjectRuns.start();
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

export function closeNewProjectDialog({ restoreFocus = true } = {}) {
  newProjectRuns.start();
  const dialog = $("project-new-dialog");
  closeDialog(dialog);
  dropNewProjectPicture();
  const opener = newProjectOpener;
  newProjectOpener = null;
  if (restoreFocus && opener && opener.isConnected) opener.focus();
}

async function pickNewProjectPicture() {
  setError("project-new-error", "");
  const run = newProjectRuns.current;
  let picture;
  try {
    picture = await call("pick_new_project_icon");
  } catch (error) {
    if (newProjectRuns.isCurrent(run)) setError("project-new-error", error);
    return;
  }
  if (picture == null || !newProjectRuns.isCurrent(run)) return;
  dropNewProjectPicture();
  newProjectPicture = { hash: picture.hash, png: picture.png, url: pictureUrl(picture.png) };
  paintNewProjectPicture();
  $("project-new-pick").focus();
}

async function submitNewProject(event) {
  event.preventDefault();
  const name = projectNameFrom("project-new-name", "project-new-error");
  if (!name) return;
  setError("project-new-error", "");
  const create = $("btn-project-new-create");
  setBusy(create, true);
  const run = newProjectRuns.current;
  const picture = canSetProjectIcons() ? newProjectPicture : null;
  let id;
  let problem = null;
  try {
    if (picture) {
      const created = await call("create_project_with_icon", { name, image: Array.from(base64Bytes(picture.png)) });
      id = created.id;
      if (created.icon_error) {
        problem = `The project was created, but its picture was not saved: ${created.icon_error}`;
      } else if (keepPicture(picture.hash, picture.url)) {
        // The stored picture is the one on screen: no need to fetch it again.
        if (newProjectPicture === picture) newProjectPicture = null;
      }
    } else {
      id = await call("create_project", { name });
    }
  } catch (error) {
    if (!newProjectRuns.isCurrent(run)) return;
    if (mayHaveGoneThrough(error)) {
      closeNewProjectDialog({ restoreFocus: false });
      release(create);
      state.projectRow = null;
      await settleProjects(error, "created", "#btn-project-new");
      return;
    }
    setError("project-new-error", error);
    release(create);
    return;
  }
  if (!newProjectRuns.isCurrent(run)) return;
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

export function closeProjectDeleteDialog({ restoreFocus = true } = {}) {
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
    if (mayHaveGoneThrough(error)) {
      if (projectDeleting === deleting) closeProjectDeleteDialog({ restoreFocus: false });
      release(confirm);
      state.projectRow = null;
      await settleProjects(error, "deleted", "#btn-project-new");
      return;
    }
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

export function wireProjectDialogs() {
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
