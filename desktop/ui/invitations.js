// Received invitations: the invitations view and its cards, accepting (with a
// changed key, after typing the sender's new fingerprint) and declining, and
// the list column's entry to the view.

import { PLATFORM, forgetWithVault, state } from "./state.js";
import { latestRun } from "./runs.js";
import { $, delegate, html, icon, on, setHtml } from "./markup.js";
import { call } from "./native.js";
import { mayHaveGoneThrough, release, setBusy, setError, toast } from "./feedback.js";
import { formatDate, plural } from "./format.js";
import { closeDialog, noteScreen, showDetailScreen, syncInvitesView } from "./chrome.js";
import { refresh, settleUnsure } from "./vault.js";
import { renderList, renderSidebar } from "./list.js";
import { FINGERPRINT_PLACEHOLDER, fingerprintHtml, fpBoxesHtml, isGone, markMismatch } from "./sharing.js";
import { renderDetail } from "./secret.js";

// The invitations of a vault that has left the screen go with it.
forgetWithVault(() => {
  for (const id of ["invites", "invites-banner"]) $(id).textContent = "";
  $("main").classList.remove("has-invites");
  inviteReads.end();
});

function hasSourceList() {
  return (PLATFORM === "macos" || PLATFORM === "linux") && window.innerWidth > 720;
}

function inviterKeyChanged(invite) {
  const status = invite && invite.inviter_key_status;
  return !!invite && !!invite.inviter_fingerprint && !!status && status.status === "changed";
}

export function renderInvites(invites = state.receivedInvites) {
  const list = Array.isArray(invites) ? invites : [];
  state.inviteCount = list.length;
  $("main").classList.toggle("has-invites", list.length > 0);
  if (list.length === 0 && state.showingInvites && !hasSourceList()) {
    state.showingInvites = false;
    syncInvitesView();
  }
  renderInvitesBanner(list.length);
  renderSidebar();
  state.receivedInvites = list;
  if (!list.some((invite) => invite.id === state.acceptChallenge)) {
    state.acceptChallenge = null;
    state.acceptTyped = "";
  }
  drawInvites();
}

function drawInvites() {
  const host = $("invites");
  if (!host) return;
  const invites = state.receivedInvites;
  if (invites.length === 0) {
    setHtml(
      host,
      hasSourceList()
        ? html`<div class="card empty">${icon("inbox")}<h2 id="invites-title" tabindex="-1">No invitations waiting</h2><p>When someone shares a secret with you, it waits here until you accept it.</p></div>`
        : html``,
    );
    return;
  }
  setHtml(
    host,
    html`<section class="invites-view" aria-labelledby="invites-title"><h2 id="invites-title" class="pane-h" tabindex="-1">Invitations <span class="count-pill">${
      invites.length
    }</span></h2>${invites.map(inviteCardHtml)}</section>`,
  );
  wireAcceptChallenge();
}

function inviteCardHtml(invite) {
  const key = Screens.inviteKeyLine(invite.inviter_key_status, invite.inviter_fingerprint);
  const when = Screens.inviteWhen(invite.created_at);
  return html`<div class="card invite" data-invite="${invite.id}"><span class="seal ${key.seal}" aria-hidden="true">${Screens.initialsFor(
    invite.inviter_email,
  )}</span><div class="invite-body"><p class="invite-line"><b>${invite.inviter_email}</b> wants to share <b>${
    invite.secret_name
  }</b> with you.</p>${invite.message ? html`<blockquote class="quote">${invite.message}</blockquote>` : ""}${
    when ? html`<p class="hint invite-when" title="${formatDate(invite.created_at)}">${when}</p>` : ""
  }${
    invite.inviter_fingerprint
      ? html`<div class="inv-fp${key.danger ? " danger" : ""}"><span class="label-caps">Sender's key</span><code class="fingerprint">${fingerprintHtml(
          invite.inviter_fingerprint,
        )}</code>${key.line ? html`<p class="hint">${key.line}</p>` : ""}</div>`
      : ""
  }${inviteActionsHtml(invite)}</div></div>`;
}

function inviteActionsHtml(invite) {
  const id = invite.id;
  if (!inviterKeyChanged(invite)) {
    return html`<div class="form-actions"><button type="button" class="btn primary" data-accept="${id}">${icon(
      "check",
    )}Accept</button><button type="button" class="btn" data-decline="${id}">Decline</button></div>`;
  }
  if (state.acceptChallenge !== id) {
    return html`<div class="form-actions"><button type="button" class="btn" data-challenge="${id}">Accept…</button><button type="button" class="btn" data-decline="${id}">Decline</button></div>`;
  }
  return html`<div class="accept-check" data-check="${id}">${fpBoxesHtml(
    invite.inviter_key_status.pinned_fingerprint,
    invite.inviter_fingerprint,
  )}<div class="field"><label for="accept-fp-${id}">Type their new fingerprint to continue</label><input id="accept-fp-${id}" class="mono" autocomplete="off" spellcheck="false" autocapitalize="off" placeholder="${FINGERPRINT_PLACEHOLDER}" value="${
    state.acceptTyped
  }" aria-describedby="accept-hint-${id}"><p class="hint" id="accept-hint-${id}">Ask ${
    invite.inviter_email
  } to read it to you from their own screen, by phone or in person.</p></div><div id="accept-error-${id}" class="error" role="alert"></div><div class="form-actions"><button type="button" class="btn danger solid" data-accept-typed="${id}" disabled>New fingerprint confirmed, accept</button><button type="button" class="btn" data-challenge-cancel="${id}">Cancel</button></div></div>`;
}

function setAcceptChallenge(id) {
  state.acceptChallenge = id;
  state.acceptTyped = "";
  drawInvites();
  if (id !== null) {
    const input = $(`accept-fp-${id}`);
    if (input) input.focus();
  }
}

function wireAcceptChallenge() {
  const id = state.acceptChallenge;
  if (id === null) return;
  const input = $(`accept-fp-${id}`);
  const button = document.querySelector(`[data-accept-typed="${id}"]`);
  const invite = state.receivedInvites.find((i) => i.id === id);
  if (!input || !button || !invite) return;
  const expected = Screens.normalizeFingerprint(invite.inviter_fingerprint);
  const sync = () => {
    const typed = Screens.normalizeFingerprint(input.value);
    const matches = typed !== "" && typed === expected;
    if (button.getAttribute("aria-busy") !== "true") button.disabled = !matches;
    markMismatch(input, input.value.trim() !== "" && !matches);
  };
  input.addEventListener("input", () => {
    state.acceptTyped = input.value;
    sync();
  });
  input.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      if (!button.disabled) button.click();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      setAcceptChallenge(null);
    }
  });
  button.addEventListener("click", () => acceptWithFingerprint(id, input.value, button));
  sync();
}

const INVITATION_GONE = "That invitation is no longer there. It was withdrawn or already answered.";

async function inviteGone() {
  state.acceptChallenge = null;
  state.acceptTyped = "";
  await refresh();
  setError("main-error", INVITATION_GONE);
}

async function declineInvite(id, button) {
  setError("main-error", "");
  setBusy(button, true);
  try {
    await call("decline_invite", { inviteId: id });
    toast("Invite declined");
    await refresh();
  } catch (error) {
    if (isGone(error)) await inviteGone();
    else if (!(await settleUnsure(error, "main-error", "declined"))) setError("main-error", error);
  }
  if (button.isConnected) release(button);
}

async function acceptInvite(id, button) {
  setError("main-error", "");
  setBusy(button, true);
  try {
    await call("accept_invite", { inviteId: id });
    toast("Added to your vault");
    await refresh();
  } catch (error) {
    if (error && error.code === "retype_outstanding") {
      // The sender's key changed since the card was drawn: show it, and where to type.
      await refresh();
      const invite = state.receivedInvites.find((i) => i.id === id);
      if (invite && inviterKeyChanged(invite)) setAcceptChallenge(id);
      else setError("main-error", error);
    } else if (isGone(error)) {
      await inviteGone();
    } else if (!(await settleUnsure(error, "main-error", "accepted"))) {
      setError("main-error", error);
    }
  }
  if (button.isConnected) release(button);
}

async function acceptWithFingerprint(id, typed, button) {
  setError(`accept-error-${id}`, "");
  setBusy(button, true);
  try {
    await call("accept_invite", { inviteId: id, typedFingerprint: typed.trim() });
  } catch (error) {
    if (isGone(error)) {
      await inviteGone();
      return;
    }
    if (mayHaveGoneThrough(error)) {
      state.acceptChallenge = null;
      state.acceptTyped = "";
      await settleUnsure(error, "main-error", "accepted");
      release(button);
      return;
    }
    setError(`accept-error-${id}`, error);
    release(button);
    return;
  }
  state.acceptChallenge = null;
  state.acceptTyped = "";
  toast("Added to your vault");
  await refresh();
  release(button);
}

// Reads of the invitations for their view: only the latest is drawn, and none
// once the vault has left the screen.
const inviteReads = latestRun();

// The invitations as the server has them now: the view, its entry's count
// and the source list's are all drawn from this one answer. A failure leaves
// the view as the last refresh drew it.
async function readInvitesAgain() {
  const run = inviteReads.start();
  let invites;
  try {
    invites = await call("list_invites");
  } catch {
    return;
  }
  if (!inviteReads.isCurrent(run)) return;
  inviteReads.end();
  // Drawn again only when they changed: a redraw takes the focus off a card.
  if (JSON.stringify(invites) === JSON.stringify(state.receivedInvites)) return;
  const focused = document.activeElement && document.activeElement.id === "invites-title";
  renderInvites(invites);
  if (focused && $("invites-title")) $("invites-title").focus();
}

export function showInvitesScreen() {
  noteScreen("invitations");
  state.selected = null;
  state.editing = false;
  state.showingInvites = true;
  state.showingProjects = false;
  state.projectRow = null;
  closeDialog($("form-dialog"));
  renderList();
  renderDetail();
  drawInvites();
  showDetailScreen();
  renderInvitesBanner(state.inviteCount);
  const title = $("invites-title");
  if (title) title.focus();
  // Invitations come while the vault is open, and nothing tells the page.
  readInvitesAgain();
}

// The list column's entry: one button whose parts each look shows or hides.
function renderInvitesBanner(count) {
  const banner = $("invites-banner");
  if (!banner) return;
  const waiting = Number(count) > 0;
  banner.hidden = !waiting;
  banner.setAttribute("aria-current", state.showingInvites ? "page" : "false");
  if (!waiting) {
    banner.textContent = "";
    banner.removeAttribute("aria-label");
    return;
  }
  const sentence = `${plural(count, "invitation")} waiting`;
  setHtml(
    banner,
    html`<span class="inv-icon">${icon("inbox")}</span><span class="inv-label">Invitations</span><span id="invites-sentence" class="inv-sentence">${sentence}</span><span class="inv-view">View</span><span id="invites-count" class="inv-count count-pill">${count}</span><span class="inv-chev">${icon(
      "chevronRight",
    )}</span>`,
  );
  // Each look shows only some of the parts; the name says all of it.
  banner.setAttribute("aria-label", `Invitations, ${sentence}`);
}

// The invitations view's controls, for every drawing of its cards.
export function wireInvitations() {
  on("invites-banner", "click", showInvitesScreen);
  delegate("invites", "click", "[data-accept]", (button) => acceptInvite(Number(button.getAttribute("data-accept")), button));
  delegate("invites", "click", "[data-decline]", (button) => declineInvite(Number(button.getAttribute("data-decline")), button));
  delegate("invites", "click", "[data-challenge]", (button) => setAcceptChallenge(Number(button.getAttribute("data-challenge"))));
  delegate("invites", "click", "[data-challenge-cancel]", () => setAcceptChallenge(null));
}
