// Markup: the html`` tag, the one way markup is built, the icons it draws,
// and the few lookups and bindings of elements every part of the page uses.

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

export const esc = Screens.esc;

export function markupOf(value) {
  if (value instanceof Markup) return value.text;
  if (Array.isArray(value)) return value.map(markupOf).join("");
  if (value === null || value === undefined || value === false) return "";
  return esc(value);
}

// The one way markup is built: every value goes through Screens.esc unless it
// is markup this tag built already.
export function html(strings, ...values) {
  let out = strings[0];
  for (let i = 0; i < values.length; i++) out += markupOf(values[i]) + strings[i + 1];
  return new Markup(out);
}

// Markup written by the page's own builders elsewhere (Screens' list groups,
// the generated legal texts), which escape what they put in themselves.
export function trustedMarkup(text) {
  return new Markup(String(text));
}

export function unwrapMarkup(markup) {
  if (!(markup instanceof Markup)) throw new TypeError("markup must be built with html``");
  return markup.text;
}

export function setHtml(element, markup) {
  if (element) element.innerHTML = unwrapMarkup(markup);
}

export const $ = (id) => document.getElementById(id);

export function showBlock(id, show) {
  const element = $(id);
  if (!element) return;
  element.hidden = !show;
  element.classList.toggle("hidden", !show);
}

// The first of the elements with these ids that has a box on screen: the same
// action sits in a different place per look, and focus must return to the
// one shown.
export function firstVisible(...ids) {
  for (const id of ids) {
    const element = $(id);
    if (element && element.getClientRects().length > 0) return element;
  }
  return null;
}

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

export function icon(name) {
  const drawing = ICONS[name];
  if (drawing === undefined) throw new TypeError("no icon named " + JSON.stringify(name));
  return trustedMarkup(
    `<svg class="ic" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" ` +
      `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${drawing}</svg>`,
  );
}

// ---------------------------------------------------------------------------
// Wiring, bound once

export function on(id, type, handler, options) {
  const element = $(id);
  if (element) element.addEventListener(type, handler, options);
}

// One listener on a container for the controls drawn into it, bound once:
// `handler(control, event)` runs for the nearest element matching `selector`
// around the event's target, inside the container. Redraws bind nothing.
export function delegate(id, type, selector, handler) {
  const container = $(id);
  if (!container) return;
  container.addEventListener(type, (event) => {
    const control = event.target instanceof Element ? event.target.closest(selector) : null;
    if (control && container.contains(control)) handler(control, event);
  });
}
