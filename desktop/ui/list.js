// The list column: the vault list with its sections and blocks of rows, the
// search, the keyboard, the span heading, and the source list of views and
// projects beside it.

import { forgetWithVault, isMobile, state } from "./state.js";
import { $, esc, html, icon, markupOf, setHtml, trustedMarkup, unwrapMarkup } from "./markup.js";
import { avatarLetter, plural } from "./format.js";
import { paintProjectIcons, projectTile } from "./pictures.js";

// ---------------------------------------------------------------------------
// The vault list

const nameOrder = Screens.nameComparer(
  typeof Intl === "object" && Intl.Collator ? new Intl.Collator(undefined, { sensitivity: "base" }) : null,
);

// The search box's text, lower-cased. An input's value never holds a line
// break (the browser strips them), which searchKeyOf relies on.
export function searchText() {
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

// The sharing card has read who holds one of the person's secrets: the row's
// markers say the same from then on, though the listing was read before a
// change made elsewhere (an invitation declined or accepted by its invitee).
export function takeRowSharing(id, sharing) {
  const secret = state.secrets.find((s) => s.id === id);
  if (!secret || !secret.is_owner) return;
  const before = secret.sharing || {};
  const same = (a, b) => JSON.stringify(Array.isArray(a) ? a : []) === JSON.stringify(b);
  if (same(before.members, sharing.members) && same(before.invited, sharing.invited)) return;
  secret.sharing = { ...before, members: sharing.members, invited: sharing.invited };
  const row = $("list").querySelector(`.item[data-id="${Number(id)}"]`);
  if (!row) return;
  const drawn = document.createElement("span");
  setHtml(drawn, html`${markersHtml(secret)}`);
  const old = row.querySelector(".mks");
  if (old) old.replaceWith(...drawn.childNodes);
  else row.querySelector(".who").after(...drawn.childNodes);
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
//
// A far block of the whole view gets its rows written into the document only
// when it first comes near (or one of its rows is to take the focus): with
// 5,000 secrets, writing every row at once was most of a log-in's drawing,
// and a search then showed and hid thousands of rows nobody could see. Until
// then its rows' state (on show, first in its section) is kept in the drawing
// alone, and buildBlock writes it with the rows.
const LIST_BLOCK_ROWS = 50;
const ROW_HEIGHT_GUESS = 48;
// The blocks rendered when a list is drawn, before the observer's first word.
const NEAR_AT_FIRST = 3;
export let listDrawn = null;
// The rows on show: a block with none on show is hidden whole, and the rows
// inside it may still carry the state of an earlier search.
const ROWS_ON_SHOW = ".list-block:not([hidden]) > .item:not([hidden])";
// The drawn blocks by their elements, for the observer's word about them.
const listBlocks = new WeakMap();
// Watches the drawn blocks of the list (one drawing at a time).
let blockWatch = null;

// The vault leaving the screen takes the list, its search text and the source
// list with it, and the drawing kept of the list (every secret's name) goes.
forgetWithVault(() => {
  const filter = $("filter");
  if (filter) filter.value = "";
  syncSearchClear();
  if (blockWatch) blockWatch.disconnect();
  listDrawn = null;
  tabStop = null;
  $("list").textContent = "";
  clearSourceList();
});

export function renderList() {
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

export function listDrawingCurrent(list) {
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
// them, so that all but the first NEAR_AT_FIRST are drawn far, and, unless
// `eager`, empty (see buildBlock).
function blocksOf(secrets, before, mobile, eager) {
  const row = (secret) => itemHtml(secret, mobile);
  const blocks = [];
  for (let i = 0; i < secrets.length; i += LIST_BLOCK_ROWS) {
    const far = before.count >= NEAR_AT_FIRST;
    before.count += 1;
    const rows = far && !eager ? [] : secrets.slice(i, i + LIST_BLOCK_ROWS).map(row);
    blocks.push(html`<div class="${far ? "list-block far" : "list-block"}">${rows}</div>`);
  }
  return blocks;
}

// Writes a block's rows into the document, as the drawing has them now: on
// show or not, first in its section, selected, and reached by Tab only when
// it is the row Tab reaches.
function buildBlock(block) {
  if (block.built) return;
  block.built = true;
  setHtml(block.element, html`${block.rows.map((row) => itemHtml(row.secret, block.mobile))}`);
  const elements = block.element.children;
  block.rows.forEach((row, i) => {
    const element = elements[i];
    row.element = element;
    row.hidden = !row.shown;
    if (row.hidden) element.hidden = true;
    if (row.section.first === row) element.classList.add("first-in-group");
    if (element !== tabStop && element.getAttribute("tabindex") === "0") element.setAttribute("tabindex", "-1");
  });
  if (listDrawn !== null && listDrawn.settled && listDrawn.blocks.includes(block)) numberRows(listDrawn);
}

// Each row on show says its place in the list and how many rows the list
// holds (the rows of the view, or those matching the search): most rows are
// not in the document, so a screen reader could not count them. Only written
// rows are numbered, and an attribute already right is not written again.
function numberRows(drawn) {
  let total = 0;
  for (const block of drawn.blocks) total += block.shown;
  let at = 0;
  for (const block of drawn.blocks) {
    if (block.shown === 0) continue;
    if (!block.built) {
      at += block.shown;
      continue;
    }
    for (const row of block.rows) {
      if (!row.shown) continue;
      at += 1;
      numberRow(row.element, at, total);
    }
  }
}

function numberRow(element, at, total) {
  const place = String(at);
  const size = String(total);
  if (element.getAttribute("aria-posinset") !== place) element.setAttribute("aria-posinset", place);
  if (element.getAttribute("aria-setsize") !== size) element.setAttribute("aria-setsize", size);
}

// A row's element, its block written first if it was not.
function rowElement(row) {
  if (!row) return null;
  buildBlock(row.block);
  return row.element;
}

// Draws the given sections into the list; answers their rows and sections.
// `eager` writes every row at once (a drawing the list does not keep).
function drawSections(list, sections, eager = false) {
  const before = { count: 0 };
  // The media query is asked once, not for each of thousands of rows.
  const mobile = isMobile();
  const groups = sections.map((section) => {
    const lead =
      section.title && isOwnTitle(section.title)
        ? projectTile({ name: section.title, icon: section.icon }, "xs")
        : html``;
    return trustedMarkup(
      Screens.listGroupHtml(section.title, unwrapMarkup(html`${blocksOf(section.secrets, before, mobile, eager)}`), unwrapMarkup(lead)),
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
      const built = element.children.length > 0;
      const count = Math.min(LIST_BLOCK_ROWS, section.secrets.length - at);
      const block = { element, shown: count, rows: [], changed: false, size: -1, far, rendered: !far, built, mobile };
      listBlocks.set(element, block);
      blocks.push(block);
      drawnSection.blocks.push(block);
      for (let i = 0; i < count; i++) {
        const secret = section.secrets[at];
        const row = { secret, key: null, element: built ? element.children[i] : null, shown: true, hidden: false, want: true, block, section: drawnSection };
        rows.set(row.secret.id, row);
        block.rows.push(row);
        at += 1;
      }
    }
    drawnSection.first = drawnSection.blocks.length > 0 ? drawnSection.blocks[0].rows[0] : null;
    if (drawnSection.first && drawnSection.first.element) drawnSection.first.element.classList.add("first-in-group");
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
  if (!far) buildBlock(block);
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

// Renders the block of a row about to take the focus (its element).
function renderRowBlock(element) {
  const block = element && listBlocks.get(element.parentElement);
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
// search key, made at the first search. The drawing notes whether any row's
// match differs from what it shows (drawn.moved).
export function matchingRows(drawn, text) {
  const matching = [];
  let moved = false;
  for (const row of drawn.order) {
    if (text && row.key === null) row.key = searchKeyOf(row.secret);
    row.want = !text || row.key.includes(text);
    if (row.want) matching.push(row.secret);
    if (row.want !== row.shown) moved = true;
  }
  drawn.moved = moved;
  return matching;
}

// Shows the drawn rows of the matching secrets (as matchingRows marked
// them); answers false where hiding cannot give what drawing them alone would.
function showDrawnMatches(list, drawn, matching) {
  // A keystroke that leaves every row as it is on show (most letters of a
  // search in a long list) leaves the sections and blocks as they are too.
  if (drawn.settled && !drawn.moved) return true;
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
    if (!block.built) continue;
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
    const first = drawn.rows.get(section.secrets[0].id);
    if (drawnSection.first !== first) {
      if (drawnSection.first && drawnSection.first.element) drawnSection.first.element.classList.remove("first-in-group");
      if (first.element) first.element.classList.add("first-in-group");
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
  drawn.settled = true;
  numberRows(drawn);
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
    if (!row || !row.element) continue;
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
  const shownActive = drawn === null ? list.querySelector(`${ROWS_ON_SHOW}.active`) : active && active.shown && rowElement(active);
  const stop = shownActive || (drawn === null ? list.querySelector(ROWS_ON_SHOW) : rowElement(rowOnShowAtEnd(drawn, false)));
  const others = drawn === null ? list.querySelectorAll('.item[tabindex="0"]') : [tabStop, active && active.element];
  for (const row of others) if (row && row !== stop && row.getAttribute("tabindex") !== "-1") row.setAttribute("tabindex", "-1");
  if (stop && stop.getAttribute("tabindex") !== "0") stop.setAttribute("tabindex", "0");
  tabStop = stop;
  renderRowBlock(stop);
}

export function showMatches() {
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
      drawMatchesAlone(list, matching);
    }
  }
  syncSpanHead();
}

// Draws the matching secrets alone, when the drawn whole view cannot show
// them (a section's title would change); the whole view is drawn again at the
// next change.
export function drawMatchesAlone(list, matching) {
  drawSections(list, sectionsOf(matching), true);
  listDrawn = null;
  listRole(list, true);
  const rows = list.querySelectorAll(".item");
  rows.forEach((row, i) => numberRow(row, i + 1, rows.length));
  settleTabStop(list, null);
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
  return row || null;
}

// The first and last names wholly in sight. Blocks and rows run down the list
// in order: the first block in sight is found by halving, and the walk stops
// below the list's bottom edge, so that blocks out of sight are never laid out.
// A far block in sight (the intersection observer renders it only after the
// engine's next rendering update) is not made to lay its rows out here while
// the rows' pitch is known: its rows on show stand one pitch apart from its
// top, as its height was set from them. While no rendered block has shown two
// rows (the sections drawn near at first hold one secret each) the pitch is
// not known, and such a block is rendered now: its rows skipped, the names
// would be those of the rendered blocks alone (a search's one row, after
// Escape brought the whole list back), and nothing reads them again once the
// observer renders it.
export function syncSpanHead() {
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
  const inSight = (rowTop, rowBottom, name) => {
    if (rowTop >= top - 1 && rowBottom <= bottom + 1) {
      if (first === null) first = name;
      last = name;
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
        inSight(at, at + drawn.rowBox, row.secret.name);
        at += drawn.rowHeight;
      }
      continue;
    }
    if (drawn && !block.rendered) setFar(block, false);
    for (const row of block.element.children) {
      if (row.hidden) continue;
      const r = row.getBoundingClientRect();
      if (r.height > 0) inSight(r.top, r.bottom, row.getAttribute("data-name"));
    }
  }
  if (first === null) {
    const nameOf = (row) => (row ? row.secret.name : null);
    const attributeOf = (element) => (element ? element.getAttribute("data-name") : null);
    if (drawn) {
      first = nameOf(rowOnShowAtEnd(drawn, false));
      last = nameOf(rowOnShowAtEnd(drawn, true));
    } else {
      const shown = list.querySelectorAll(ROWS_ON_SHOW);
      first = attributeOf(shown[0]);
      last = attributeOf(shown[shown.length - 1]);
    }
  }
  const parts = Screens.spanParts(first, last);
  const shown = head.children;
  if (shown.length === parts.length && head.textContent === parts.join(" — ") && parts.every((p, i) => shown[i].textContent === p)) return;
  setHtml(head, html`${parts.map((p, i) => html`${i > 0 ? " — " : ""}<b>${p}</b>`)}`);
}

export function renderSidebar() {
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
  paintProjectIcons(projectsGroup);
}

export function syncSearchClear() {
  const filter = $("filter");
  const button = $("btn-clear-search");
  if (!filter || !button) return;
  const hasText = filter.value !== "";
  button.hidden = !hasText;
  $("search-box").classList.toggle("has-text", hasText);
}

export function clearSearch() {
  $("filter").value = "";
  syncSearchClear();
  showMatches();
  $("filter").focus();
}

// How many rows a page of the list holds: PageDown and PageUp move the focus
// by as many, so that the row with the focus goes with what the page shows.
function rowsPerPage(list) {
  const drawn = listDrawingCurrent(list) ? listDrawn : null;
  let pitch = drawn && drawn.rowHeight > 0 ? drawn.rowHeight : 0;
  if (pitch === 0) {
    const [one, two] = list.querySelectorAll(ROWS_ON_SHOW);
    if (one && two) pitch = two.getBoundingClientRect().top - one.getBoundingClientRect().top;
  }
  if (!(pitch > 0)) pitch = ROW_HEIGHT_GUESS;
  return Math.max(1, Math.floor(list.clientHeight / pitch) - 1);
}

export function listKeydown(event) {
  const row = event.target.closest ? event.target.closest(".item") : null;
  if (!row) return;
  const list = $("list");
  // The rows on show in the list's order, those of blocks not yet written too.
  const drawn = listDrawingCurrent(list) ? listDrawn : null;
  const shown = drawn ? drawn.blocks.flatMap((block) => block.rows.filter((r) => r.shown)) : null;
  const rows = drawn ? shown.map((r) => r.element) : Array.from(list.querySelectorAll(ROWS_ON_SHOW));
  const at = rows.indexOf(row);
  if (at < 0) return;
  let next;
  if (event.key === "ArrowDown") next = Math.min(at + 1, rows.length - 1);
  else if (event.key === "ArrowUp") next = Math.max(at - 1, 0);
  else if (event.key === "Home") next = 0;
  else if (event.key === "End") next = rows.length - 1;
  else if (event.key === "PageDown") next = Math.min(at + rowsPerPage(list), rows.length - 1);
  else if (event.key === "PageUp") next = Math.max(at - rowsPerPage(list), 0);
  else return;
  event.preventDefault();
  if (drawn) rows[next] = rowElement(shown[next]);
  for (const r of list.querySelectorAll('.item[tabindex="0"]')) r.setAttribute("tabindex", "-1");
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
