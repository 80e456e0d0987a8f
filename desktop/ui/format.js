// Small formatting every screen uses: counts, dates, the tint of a name and
// the lettered tile drawn for it.

import { html, icon } from "./markup.js";

export function plural(count, one, many) {
  return `${count} ${count === 1 ? one : many || one + "s"}`;
}

export function formatDate(iso) {
  const time = Date.parse(iso);
  if (!Number.isFinite(time)) return "";
  return new Date(time).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

export function hashHue(text) {
  let hue = 0;
  for (const c of String(text)) hue = (hue * 31 + c.codePointAt(0)) % 360;
  return hue;
}

// The letter a name's tile shows: its first character, "?" for a blank name.
export function avatarLetter(name) {
  const trimmed = String(name || "").trim();
  return trimmed ? Array.from(trimmed)[0].toUpperCase() : "?";
}

export function avatar(name, { size = "", broken = false } = {}) {
  const letter = avatarLetter(name);
  const classes = ["avatar", size, broken ? "broken" : ""].filter(Boolean).join(" ");
  return html`<span class="${classes}" aria-hidden="true">${broken ? icon("alert") : letter}</span>`;
}
