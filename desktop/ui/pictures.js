// Project tiles and their pictures: a project's lettered tile, and the cache
// of the pictures the server keeps for projects, fetched after a listing is
// drawn.

import { forgetWithVault, state } from "./state.js";
import { latestRun } from "./runs.js";
import { html } from "./markup.js";
import { call } from "./native.js";
import { hashHue } from "./format.js";

// The pictures by their hash, as object addresses; a fetch answered after the
// cache was let go (pictureRuns) is dropped.
const projectPictures = new Map();
const pictureRuns = latestRun();

forgetWithVault(forgetProjectIcons);

export function projectTile(project, size) {
  const name = (project && project.name) || "";
  const letter = name.trim() ? Array.from(name.trim())[0].toUpperCase() : "?";
  const hash = project && typeof project.icon === "string" ? project.icon : "";
  const classes = ["avatar", "project", size].filter(Boolean).join(" ");
  const url = hash ? projectPictures.get(hash) : undefined;
  return html`<span class="${classes}${url ? " has-picture" : ""}" style="--h: ${hashHue(name.trim())}"${
    hash ? html` data-icon="${hash}"` : ""
  } aria-hidden="true">${url ? html`<img alt="" src="${url}">` : letter}</span>`;
}

export function paintProjectIcons(root) {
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

// The cached picture for a hash, as an address for an img element.
export function pictureFor(hash) {
  return projectPictures.get(hash);
}

// Keeps a picture already on screen (the one the New project dialog showed)
// for its hash, unless one is kept already; answers whether it was kept.
export function keepPicture(hash, url) {
  if (projectPictures.has(hash)) return false;
  projectPictures.set(hash, url);
  return true;
}

function forgetProjectIcons() {
  pictureRuns.start();
  for (const url of projectPictures.values()) URL.revokeObjectURL(url);
  projectPictures.clear();
}

export async function loadProjectIcons() {
  const generation = pictureRuns.current;
  const missing = Screens.projectIconHashes(state.projects, state.secrets).filter((h) => !projectPictures.has(h));
  if (missing.length === 0) return;
  let pictures;
  try {
    pictures = await call("project_icons", { hashes: missing });
  } catch {
    console.warn("could not fetch the project pictures");
    return;
  }
  if (!pictureRuns.isCurrent(generation) || !Array.isArray(pictures)) return;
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
