// The page's chrome, what every screen shares around its own content:
// dialogs and the Tab round, disclosures, form helpers, passphrase boxes,
// menus, the phone screens and titles, which screen shows and its note for
// usage reports, control placement, theme and insets.

import {
  NEW_SECRET_SHORTCUT,
  PLATFORM,
  SAFE_AREA_SIDES,
  SEARCH_SHORTCUT,
  THEME_CHOICES,
  THEME_KEY,
  forgetWithVault,
  isMobile,
  openSecret,
  state,
} from "./state.js";
import { $, html, icon, setHtml } from "./markup.js";
import { call } from "./native.js";
import { remember } from "./storage.js";

export let rowMenu = null;
let notedScreen = null;

// The vault leaving the screen takes its row menu and top bar with it, and a
// phone shows the list when it comes back.
forgetWithVault(() => {
  closeRowMenu();
  syncScreenChrome();
  $("app").setAttribute("data-screen", "list");
});

// ---------------------------------------------------------------------------
// Dialogs, disclosures, forms and passphrase boxes

export function openDialog(dialog) {
  if (dialog && !dialog.open) dialog.showModal();
}

export function closeDialog(dialog) {
  if (dialog && dialog.open) dialog.close();
}

// Tab, with or without Shift. WebKitGTK names Shift+Tab "Unidentified" (GTK
// reports it as the key ISO_Left_Tab), so the key's place on the keyboard
// says it instead.
export function isTabKey(event) {
  return event.key === "Tab" || event.code === "Tab";
}

// The window holds the page and nothing else: Tab from the last control goes
// round to the first (Shift+Tab from the first to the last) instead of
// stopping on the window itself, where nothing shows the focus. Within a
// modal dialog or the account sheet, the round stays inside it.
const TAB_STOPS = "a[href], button, input, select, textarea, summary, [tabindex]";

// What Tab goes round: the dialog on top (every dialog is opened modal, and
// the last one opened is on top), else a panel marked modal (the account
// sheet), else the page.
function tabScope() {
  const open = document.querySelectorAll("dialog[open]");
  if (open.length > 0) return open[open.length - 1];
  const modal = Array.from(document.querySelectorAll('[aria-modal="true"]')).filter((el) => el.getClientRects().length > 0);
  return modal.length > 0 ? modal[modal.length - 1] : document;
}

function tabStops(scope) {
  return Array.from(scope.querySelectorAll(TAB_STOPS)).filter(
    (el) =>
      el.tabIndex >= 0 &&
      !el.disabled &&
      !el.closest("[inert]") &&
      el.getClientRects().length > 0 &&
      getComputedStyle(el).visibility !== "hidden",
  );
}

export function wrapTab(event) {
  if (!isTabKey(event) || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
  const scope = tabScope();
  const stops = tabStops(scope);
  if (stops.length === 0) return;
  const active = document.activeElement;
  const first = stops[0];
  const last = stops[stops.length - 1];
  const nowhere = !active || active === document.body;
  // The focus on the dialog itself, behind the modal part or on a control
  // made inert: the next stop is the round's first (Shift: its last). On
  // nothing at all, Tab goes on from where the focus was last, unless a
  // modal part holds the round.
  const astray =
    !nowhere && (active === scope || !!active.closest("[inert]") || (scope !== document && !scope.contains(active)));
  let next = null;
  if (astray || (nowhere && scope !== document)) next = event.shiftKey ? last : first;
  else if (event.shiftKey && (active === first || nowhere)) next = last;
  else if (!event.shiftKey && active === last) next = first;
  if (next === null) return;
  event.preventDefault();
  next.focus();
}

// What had the focus when a form took the pane over, so that closing the form
// gives it back instead of leaving the focus on nothing (where the next Tab
// starts again at the top of the page).
export function noteOpener() {
  const element = document.activeElement;
  return element && element !== document.body ? { element, id: element.id || null } : null;
}

// Gives the focus back to the opener while it is shown; else to the control
// drawn again in its place (under its id); else to the first of `fallbacks`
// (ids) that is shown.
export function focusOpener(opener, ...fallbacks) {
  const usable = (el) => !!el && el.isConnected && !el.disabled && !el.closest("[inert]") && el.getClientRects().length > 0;
  const candidates = [opener && opener.element, opener && opener.id ? $(opener.id) : null, ...fallbacks.map((id) => $(id))];
  const target = candidates.find(usable);
  if (target) target.focus();
}

export function infoButtonHtml(controls, text) {
  return html`<button type="button" class="info-btn" data-info-for="${controls}" aria-controls="${controls}" aria-expanded="false" aria-label="What this means" title="${text}">${icon("info")}</button>`;
}

export function toggleDisclosure(button, panel) {
  const open = panel.classList.toggle("hidden") === false;
  button.setAttribute("aria-expanded", open ? "true" : "false");
  return open;
}

export function focusInForm(element) {
  if (!element) return;
  const fold = $("more-details");
  if (fold && fold.contains(element) && fold.classList.contains("hidden")) {
    const button = $("btn-more-details");
    if (button) toggleDisclosure(button, fold);
  }
  element.focus();
}

// A form whose submit button may be disabled still submits on Enter in one of
// its boxes, so that the submit can say what is missing.
export function submitOnEnter(form, ...inputs) {
  for (const input of inputs) input.addEventListener("keydown", (event) => submitFormOnEnter(form, event));
}

export function submitFormOnEnter(form, event) {
  if (event.key !== "Enter" || event.isComposing) return;
  event.preventDefault();
  form.requestSubmit();
}

export function secretInputHtml(id, autocomplete, describedBy) {
  return html`<div class="input-row"><input type="password" id="${id}" autocomplete="${autocomplete}" spellcheck="false"${
    describedBy ? html` aria-describedby="${describedBy}"` : ""
  }><button type="button" class="icon-btn bordered" data-toggles="${id}" aria-label="Show password" title="Show password" aria-pressed="false">${icon("eye")}</button></div>`;
}

export function wireSecretInputs(root) {
  for (const button of root.querySelectorAll("[data-toggles]")) {
    button.addEventListener("click", () => togglePasswordInput($(button.getAttribute("data-toggles")), button));
  }
}

export function togglePasswordInput(input, button) {
  if (!input || !button) return;
  const show = input.type === "password";
  input.type = show ? "text" : "password";
  setHtml(button, html`${icon(show ? "eyeOff" : "eye")}`);
  button.setAttribute("aria-pressed", show ? "true" : "false");
  const words = show ? "Hide password" : "Show password";
  button.setAttribute("aria-label", words);
  button.title = words;
}

// The passphrase boxes of the sign-in, Google and lock screens, hidden again:
// a box shown while it was typed in is never found shown by whoever sees the
// screen next.
export function concealPassphraseBoxes() {
  for (const [box, button] of [
    ["password", "btn-auth-toggle-pw"],
    ["google-password", "btn-google-toggle-pw"],
    ["lock-password", "btn-lock-toggle-pw"],
  ]) {
    const input = $(box);
    if (input && input.type !== "password") togglePasswordInput(input, $(button));
  }
}

// Row menus

function rowMenuItems() {
  return rowMenu ? Array.from(rowMenu.menu.querySelectorAll(".row-menu-item")) : [];
}

export function openRowMenu(button, items) {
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
  // Inside the vault area, the landmark its rows are in; fixed, it is placed
  // against the window whatever its parent.
  $("app").appendChild(menu);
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

export function closeRowMenu({ restoreFocus = false } = {}) {
  if (!rowMenu) return;
  const { menu, button } = rowMenu;
  rowMenu = null;
  menu.remove();
  button.setAttribute("aria-expanded", "false");
  if (restoreFocus && button.isConnected) button.focus();
}

export function menuKeydown(event, items, close) {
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
  } else if (isTabKey(event)) {
    // The focus goes back to the menu's button first, and Tab moves on from
    // there: from an item taken out of sight, it would land on nothing.
    if (rowMenu && rowMenu.menu.contains(event.target)) closeRowMenu({ restoreFocus: true });
    else closeBarMenu({ restoreFocus: true });
    return;
  } else return;
  event.preventDefault();
  if (items[next]) items[next].focus();
}

// The top bar's menu and actions

export function barMenuItems() {
  return Array.from($("bar-menu").querySelectorAll('[role="menuitem"], button'));
}

export function openBarMenu() {
  $("bar-menu").hidden = false;
  $("btn-bar-more").setAttribute("aria-expanded", "true");
  const first = barMenuItems()[0];
  if (first) first.focus();
}

export function closeBarMenu({ restoreFocus = false } = {}) {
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

export function syncScreenChrome() {
  $("mobile-title").textContent = mobileTitle();
  $("det-title").textContent = detailTitle();
  $("main").classList.toggle("has-form", !!state.editing);
  syncBarActions(state.editing || state.showingInvites ? null : openSecret());
}

export function showDetailScreen() {
  syncScreenChrome();
  $("app").setAttribute("data-screen", "detail");
  $("main").scrollTop = 0;
}

export function showListScreen() {
  $("app").setAttribute("data-screen", "list");
  if (isMobile()) {
    const active = document.querySelector("#list .item.active");
    if (active) active.focus();
  }
}

export function syncScreenAfterRefresh() {
  if (!isMobile() || $("app").getAttribute("data-screen") !== "detail") return;
  if (Screens.shouldPopToList(state.selected, state.editing, state.showingProjects, state.inviteCount)) showListScreen();
}

// Which screen shows: the invitations view's marks, the lock screen, and the
// note of the screen for usage reports

export function syncInvitesView() {
  $("main").classList.toggle("showing-invites", !!state.showingInvites);
  const banner = $("invites-banner");
  if (banner) banner.setAttribute("aria-current", state.showingInvites ? "page" : "false");
}

export function lockScreenIsUp() {
  const form = $("lock-form");
  return !form.hidden && !form.classList.contains("hidden");
}

// The native side drops the note unless the person agreed to usage reports; a
// redraw of the same screen is not counted twice.
export function noteScreen(screen) {
  if (screen === notedScreen) return;
  notedScreen = screen;
  call("record_screen", { screen }).catch(() => console.warn("could not note the screen"));
}

// Control placement and shortcuts

const PLACED = {
  search: "search-box",
  newSecret: "btn-new",
  refresh: "btn-refresh",
  account: "btn-account",
  invites: "invites-banner",
};

export function placeControls() {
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

export function applyTheme(choice) {
  const theme = THEME_CHOICES.includes(choice) ? choice : "system";
  if (theme === "system") document.documentElement.removeAttribute("data-theme");
  else document.documentElement.setAttribute("data-theme", theme);
  for (const button of document.querySelectorAll("[data-theme-choice]")) {
    button.setAttribute("aria-pressed", button.getAttribute("data-theme-choice") === theme ? "true" : "false");
  }
}

export function chooseTheme(choice) {
  applyTheme(choice);
  remember(THEME_KEY, THEME_CHOICES.includes(choice) ? choice : "system");
}

export function applySafeAreaInsets() {
  const insets = window.__zorvicInsets;
  if (!insets || typeof insets.cssPixels !== "function") return;
  let parts;
  try {
    parts = String(insets.cssPixels()).split(",");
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
