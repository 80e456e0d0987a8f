// Sharing a secret: the sharing card on the secret's page and revoking, the
// invite dialog, and the fingerprint markup and checks they share with the
// received invitations (invitations.js).

import { UI, forgetWithVault, openSecret, state } from "./state.js";
import { latestRun } from "./runs.js";
import { $, delegate, html, icon, setHtml } from "./markup.js";
import { call } from "./native.js";
import { mayHaveGoneThrough, release, setBusy, setError, toast } from "./feedback.js";
import { plural } from "./format.js";
import { closeDialog, closeRowMenu, infoButtonHtml, openDialog, openRowMenu } from "./chrome.js";
import { refresh, settleUnsure } from "./vault.js";
import { takeRowSharing } from "./list.js";

let sharedWith = { members: [], invites: [] };

// The vault leaving the screen closes the invite dialog (ending its run) and
// forgets who the open secret was shared with, and the people last drawn.
forgetWithVault(() => {
  closeInviteDialog();
  sharedWith = emptyAccess();
  sharingDrawn = null;
  recipientsDrawn = [];
  checkDrawn = { id: null, people: [] };
});

// ---------------------------------------------------------------------------
// Fingerprints

// A fingerprint that may wrap only between its groups, never inside one.
export function fingerprintHtml(fingerprint) {
  const groups = String(fingerprint || "").split("-");
  return html`${groups.map((group, i) => (i < groups.length - 1 ? html`${group}-<wbr>` : html`${group}`))}`;
}

export function fpBoxesHtml(before, now) {
  return html`<div class="fp-pair"><div class="fp-box good"><span class="label-caps">Confirmed before</span><code class="fingerprint">${fingerprintHtml(
    before,
  )}</code></div><div class="fp-box bad"><span class="label-caps">Server reports now</span><code class="fingerprint">${fingerprintHtml(
    now,
  )}</code></div></div>`;
}

export const FINGERPRINT_PLACEHOLDER = "0000-0000-0000-0000-0000-0000";

// A typed fingerprint that differs from the one expected is an error, shown
// and announced as one.
export function markMismatch(input, wrong) {
  input.classList.toggle("mismatch", wrong);
  if (wrong) input.setAttribute("aria-invalid", "true");
  else input.removeAttribute("aria-invalid");
}

// An invitation or a share acted on that the server no longer has (withdrawn,
// declined, cancelled or revoked elsewhere): its list is read again and the
// page says it is gone, rather than quoting the server beside a button that
// can no longer work.
export function isGone(error) {
  return !!error && error.code === "not_found";
}

// ---------------------------------------------------------------------------
// The sharing card and revoking

const SHARING_NOTE = "People you invite get read-only access to this one secret. Revoking re-encrypts it with a new key.";

function emptyAccess() {
  return { members: [], invites: [] };
}

function sealHtml(kind, email) {
  return html`<span class="seal ${kind}" aria-hidden="true">${Screens.initialsFor(email)}</span>`;
}

function personRowHtml({ email, seal, name = null, fingerprint = null, struck = false, note = null, status, statusClass = "", menu = null }) {
  const sub = fingerprint
    ? html`<span class="fingerprint">${struck ? html`<s>${fingerprintHtml(fingerprint)}</s>` : fingerprintHtml(fingerprint)}</span>`
    : note
      ? html`<span class="who-sub">${note}</span>`
      : "";
  return html`<li class="who">${sealHtml(seal, email)}<span class="who-main"><span class="who-name">${name || email}</span>${sub}</span><span class="st${
    statusClass ? " " + statusClass : ""
  }">${status}</span>${
    menu
      ? html`<button type="button" class="icon-btn row-more" data-menu="${menu}" aria-haspopup="menu" aria-expanded="false" aria-label="Options for ${email}" title="Options">${icon(
          "more",
        )}</button>`
      : html`<span class="row-more-space" aria-hidden="true"></span>`
  }</li>`;
}

function youRowHtml(status) {
  const user = state.user || {};
  return personRowHtml({
    email: user.email || "",
    seal: "confirmed",
    name: html`You<span class="dim" aria-hidden="true"> · </span>${user.email || ""}`,
    fingerprint: user.fingerprint || null,
    status,
  });
}

function sealedHeadHtml() {
  return html`<div class="sealed-head"><h3 id="sharing-title" class="label-caps">Sealed for</h3><button type="button" id="btn-open-invite" class="btn sm">${icon(
    "share",
  )}Invite People<span class="ell">…</span></button></div><div id="revoke-confirm"></div>`;
}

export function sealedForHtml(secret) {
  if (!secret.is_owner) {
    return html`<section id="sharing" class="card sealed" aria-labelledby="sharing-title"><h3 id="sharing-title" class="label-caps">Sealed for</h3><ul id="members" class="sealed-list">${personRowHtml(
      { email: secret.owner_email, seal: "plain", status: "Owner" },
    )}${youRowHtml("Can view")}</ul><p class="hint">Read-only. Only the owner can change or share it, or see who else has it.</p></section>`;
  }
  return html`<section id="sharing" class="card sealed" aria-labelledby="sharing-title">${sealedHeadHtml()}<ul id="members" class="sealed-list">${youRowHtml(
    "Owner",
  )}<li class="who who-loading">Loading…</li></ul><p class="hint">${SHARING_NOTE}</p></section>`;
}

function changedKeyNoticeHtml(email) {
  return html`<li class="who-note"><div class="notice danger">${icon("alert")}<span><b>This key has changed.</b> Ask ${email} to read you their key before you share anything else with them.</span></div></li>`;
}

function memberRowsHtml(access) {
  const rows = [];
  for (const member of access.members) {
    const { seal, words } = Screens.memberSeal(member.key_status);
    const changed = !!member.key_status && member.key_status.status === "changed";
    rows.push(
      personRowHtml({
        email: member.email,
        seal,
        fingerprint: changed ? member.key_status.pinned_fingerprint : member.fingerprint,
        struck: changed,
        status: words,
        statusClass: changed ? "danger-text" : "",
        menu: `m${member.user_id}`,
      }),
    );
    if (changed) rows.push(changedKeyNoticeHtml(member.email));
  }
  for (const invite of access.invites) {
    rows.push(
      personRowHtml({
        email: invite.email,
        seal: "pending",
        note: Screens.invitedLine(invite.created_at),
        status: "Invite pending",
        menu: `i${invite.id}`,
      }),
    );
  }
  return html`${rows}`;
}

function secretIdOf(target) {
  return target !== null && typeof target === "object" ? target.id : target;
}

// The sharing card as last drawn with its people: the card, the secret's id and the secret.
let sharingDrawn = null;
// Reads of the card's people: only the latest is drawn.
const sharingReads = latestRun();

export async function loadSharing(target) {
  // The menu lives outside the card and would outlive it.
  closeRowMenu();
  const card = $("sharing");
  if (!card) return;
  const id = secretIdOf(target);
  const run = sharingReads.start();
  sharedWith = emptyAccess();
  let access = null;
  let failure = null;
  try {
    access = await call("get_access", { id });
  } catch (error) {
    failure = error;
  }
  // A late answer, failed or not, belongs to a card no longer on screen, or
  // was read before the one a later read of this card brings.
  if (!sharingReads.isCurrent(run) || !card.isConnected || state.selected !== id) return;
  if (failure) {
    const loading = card.querySelector(".who-loading");
    if (loading) loading.remove();
    let line = $("sharing-error");
    if (!line) {
      line = document.createElement("p");
      line.id = "sharing-error";
      line.className = "error";
      line.setAttribute("role", "alert");
      $("members").after(line);
    }
    setError("sharing-error", failure);
    return;
  }
  sharedWith = {
    members: Array.isArray(access && access.members) ? access.members : [],
    invites: Array.isArray(access && access.invites) ? access.invites : [],
  };
  // The list's markers for this secret come from this answer too, so that the
  // row and the card never disagree about who holds it or is invited.
  takeRowSharing(id, {
    members: sharedWith.members.map((m) => m.email),
    invited: sharedWith.invites.map((i) => i.email),
  });
  setHtml(
    card,
    html`${sealedHeadHtml()}<ul id="members" class="sealed-list">${youRowHtml("Owner")}${memberRowsHtml(sharedWith)}</ul><p class="hint">${SHARING_NOTE}</p>`,
  );
  $("btn-open-invite").addEventListener("click", () => openInviteDialog(id));
  sharingDrawn = { card, id, secret: openSecret() };
}

// The sharing card's row menus: a person's, or a waiting invite's.
function openSharingMenu(button) {
  const drawn = sharingDrawn;
  if (!drawn || !drawn.card.isConnected || !drawn.card.contains(button)) return;
  const { id, secret } = drawn;
  const key = button.getAttribute("data-menu");
  if (key.startsWith("m")) {
    const member = sharedWith.members.find((m) => String(m.user_id) === key.slice(1));
    if (!member) return;
    const project = secret && secret.project;
    openRowMenu(button, [
      {
        label: project ? `Can see this is in ${project.name}` : "Can see which project this is in",
        icon: "folder",
        checked: member.sees_project === true,
        run: () => setMemberProject(id, member, member.sees_project !== true),
      },
      { label: "Revoke access…", icon: "trash", danger: true, run: () => revokeMember(id, member.user_id, button, []) },
    ]);
  } else {
    const inviteId = Number(key.slice(1));
    openRowMenu(button, [{ label: "Cancel invite", icon: "close", danger: true, run: () => cancelInvite(id, inviteId, button) }]);
  }
}

async function setMemberProject(id, member, shareProject) {
  setError("main-error", "");
  try {
    await call("set_member_project", { id, userId: member.user_id, shareProject });
    toast(shareProject ? "They can see the project" : "They can no longer see the project");
  } catch (error) {
    if (isGone(error)) {
      await shareGone(id, `${member.email} no longer has access to this secret.`);
      return;
    }
    if (await settleUnsure(error, "main-error", "changed")) {
      if (state.selected === id) loadSharing(id);
      return;
    }
    setError("main-error", error);
  }
  // What the server reports, not what was asked for.
  loadSharing(id);
}

// The secret's list of people is read again (with the vault, in case the
// secret itself went), then the line says what is gone.
async function shareGone(id, words) {
  await refresh();
  if (state.selected === id) loadSharing(id);
  setError("main-error", openSecret() ? words : "That secret is no longer in your vault.");
}

async function cancelInvite(id, inviteId, button) {
  setError("main-error", "");
  setBusy(button, true);
  try {
    await call("cancel_invite", { id, inviteId });
    toast("Invite cancelled");
    await refresh();
    loadSharing(id);
  } catch (error) {
    if (isGone(error)) await shareGone(id, "That invitation is no longer pending.");
    else if (await settleUnsure(error, "main-error", "cancelled")) {
      if (state.selected === id) loadSharing(id);
    } else setError("main-error", error);
  }
  if (button.isConnected) release(button);
}

async function revokeMember(id, userId, button, confirmed) {
  setError("main-error", "");
  setBusy(button, true);
  try {
    const outcome = await call("revoke_access", { id, userId, confirmed });
    if (outcome && outcome.status === "confirm") {
      release(button);
      renderRevokeConfirm(id, userId, Array.isArray(outcome.members) ? outcome.members : []);
      return;
    }
    const cancelled = Number(outcome && outcome.cancelled_invites) || 0;
    toast(cancelled > 0 ? `Access revoked · ${plural(cancelled, "pending invite")} cancelled` : "Access revoked");
    await refresh();
    loadSharing(id);
  } catch (error) {
    if (isGone(error)) {
      const member = sharedWith.members.find((m) => m.user_id === userId);
      await shareGone(id, `${member ? member.email : "They"} no longer ${member ? "has" : "have"} access to this secret.`);
    } else if (await settleUnsure(error, "main-error", "revoked")) {
      if (state.selected === id) loadSharing(id);
    } else {
      setError("main-error", error);
    }
  }
  if (button.isConnected) release(button);
}

function changedKeyChallenge(member) {
  return html`<div class="field"><label for="revoke-fp-${member.user_id}">Type ${member.email}'s new fingerprint to continue</label><input id="revoke-fp-${
    member.user_id
  }" class="mono" data-expect="${member.fingerprint}" autocomplete="off" spellcheck="false" autocapitalize="off" placeholder="${FINGERPRINT_PLACEHOLDER}"></div>`;
}

function renderRevokeConfirm(id, userId, members) {
  const box = $("revoke-confirm");
  if (!box) return;
  const anyChanged = members.some((m) => m.status === "changed");
  setHtml(
    box,
    html`<section class="revoke-card" role="region" aria-label="Confirm who keeps access"><h4 class="revoke-title">Confirm who keeps access</h4><p class="hint">Revoking re-encrypts this secret for everyone who keeps access, and this device has not confirmed these keys yet. Ask each person to read the <strong>Your key</strong> fingerprint from their zorvic account settings and continue only if every one matches.</p>${
      anyChanged
        ? html`<div class="notice danger">${icon(
            "alert",
          )}<span>A key marked <strong>Changed</strong> differs from one you confirmed before. Either they re-created their account, or the server is lying. Do not continue unless they read the new fingerprint to you directly.</span></div>`
        : ""
    }<ul class="check-list">${members.map(
      (m) =>
        html`<li class="check-row"><div class="check-head">${sealHtml(m.status === "changed" ? "changed" : "pending", m.email)}<span class="check-email">${
          m.email
        }</span><span class="badge${m.status === "changed" ? " danger" : ""}">${m.status === "changed" ? "Changed" : "Not confirmed"}</span></div><code class="fp fingerprint big">${
          m.fingerprint
        }</code>${m.status === "changed" ? changedKeyChallenge(m) : ""}</li>`,
    )}</ul><div class="form-actions"><button type="button" id="btn-revoke-confirm" class="btn ${anyChanged ? "danger solid" : "primary"}">${icon(
      "check",
    )}Fingerprints match, revoke</button><button type="button" id="btn-revoke-cancel" class="btn">Cancel</button></div></section>`,
  );
  const confirm = $("btn-revoke-confirm");
  $("btn-revoke-cancel").addEventListener("click", () => {
    box.textContent = "";
  });
  const inputs = armChangedKeyChallenge(box, confirm);
  confirm.addEventListener("click", () => {
    const confirmed = members.map((m) => {
      const input = $(`revoke-fp-${m.user_id}`);
      return { user_id: m.user_id, public_key: m.public_key, typed_fingerprint: m.status === "changed" && input ? input.value : null };
    });
    revokeMember(id, userId, confirm, confirmed);
  });
  if (inputs.length > 0) inputs[0].focus();
  else confirm.focus();
}

function armChangedKeyChallenge(box, confirm) {
  const inputs = Array.from(box.querySelectorAll("input[data-expect]"));
  if (inputs.length === 0) return inputs;
  const sync = () => {
    let all = true;
    for (const input of inputs) {
      const typed = Screens.normalizeFingerprint(input.value);
      const expected = Screens.normalizeFingerprint(input.getAttribute("data-expect"));
      markMismatch(input, typed !== "" && !expected.startsWith(typed));
      if (typed !== expected) all = false;
    }
    if (confirm.getAttribute("aria-busy") !== "true") confirm.disabled = !all;
  };
  for (const input of inputs) input.addEventListener("input", sync);
  sync();
  return inputs;
}

// ---------------------------------------------------------------------------
// The invite dialog

const INVITE_NOTE =
  "Everyone you add gets read-only access to this one secret, and nothing else in your vault. Use the address each of them signed up with.";
const INVITE_PROJECT_NOTE =
  "They will see the project's name and picture on this secret. Once they accept, you can change your mind for each person from the Sharing list.";
const FINGERPRINT_NOTE =
  "A fingerprint is the short code under \u201cYour key\u201d in the other person's account settings. Ask them for it by phone or in person \u2014 anything except this server, which is what the check is for.";
const SUBSTITUTION_SEEN =
  "Earlier in this session the server answered for this person with a key that did not match the fingerprint you entered. This one does match. The server has still been caught once, so do not go on unless this fingerprint came from them directly.";
const NOT_LOOKED_UP = "this person's key has not been looked up yet";

// Runs of the dialog: each opening starts one.
const inviteRuns = latestRun();
// The run whose batch of invitations is going out, or null.
let sendingSession = null;

function sendingNow() {
  return sendingSession !== null && inviteRuns.isCurrent(sendingSession);
}

export function openInviteDialog(target) {
  const id = secretIdOf(target);
  state.inviteFor = id;
  inviteRuns.start();
  state.invitees = [];
  state.caughtSeen = new Set();
  $("invite-form").reset();
  // Static markup: a run abandoned mid-lookup must not hand its busy state over.
  setBusy($("btn-invite"), false);
  $("invite-form").hidden = false;
  $("invite-confirm").textContent = "";
  setError("invite-error", "");
  renderInviteFields();
  openDialog($("invite-dialog"));
  $("invite-email").focus();
}

export function closeInviteDialog() {
  closeDialog($("invite-dialog"));
  state.inviteFor = null;
  inviteRuns.end();
  state.invitees = [];
  state.caughtSeen = new Set();
  const back = $("btn-open-invite");
  if (back) back.focus();
}

function renderInviteFields() {
  $("invite-dialog").setAttribute("aria-label", "Invite people");
  const secret = state.secrets.find((s) => s.id === state.inviteFor);
  const project = secret && secret.project;
  setHtml(
    $("invite-fields"),
    html`<h2 class="dialog-title">Invite people${infoButtonHtml("invite-note", INVITE_NOTE)}</h2><p id="invite-note" class="hint hidden">${INVITE_NOTE}</p>
<div class="field"><label for="invite-email">Email</label><div id="invite-tokens" class="invite-tokens"><ul id="invite-recipients" class="recipients" aria-label="People this will be sent to" aria-live="polite" hidden></ul><input id="invite-email" type="text" inputmode="email" placeholder="name@example.com" autocomplete="off" spellcheck="false" autocapitalize="off" aria-describedby="invite-email-hint"></div><p id="invite-email-hint" class="hint">Press Enter after each one to invite several people at once.</p></div>
<div class="field"><label for="invite-message">Message <span class="hint">(optional)</span></label><input id="invite-message" type="text" placeholder="e.g. The shared Wi-Fi password" maxlength="${
      UI.maxMessageLength
    }"></div>
${
  project
    ? html`<div class="field"><div class="label-row"><label class="checkbox"><input type="checkbox" id="invite-share-project"><span>Also tell them this is in ${
        project.name
      }</span></label>${infoButtonHtml("invite-project-note", INVITE_PROJECT_NOTE)}</div><p id="invite-project-note" class="hint hidden">${INVITE_PROJECT_NOTE}</p></div>`
    : ""
}`,
  );
  const input = $("invite-email");
  $("invite-tokens").addEventListener("click", (event) => {
    if (event.target === event.currentTarget) input.focus();
  });
  input.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      commitTypedInvitees({ keepFocus: true });
    } else if (event.key === "Backspace" && input.value === "" && state.invitees.length > 0) {
      event.preventDefault();
      const last = state.invitees.pop();
      input.value = last.email;
      renderRecipients();
    }
  });
  input.addEventListener("input", () => {
    if (/[,;\s]/.test(input.value)) commitTypedInvitees({ keepFocus: true });
  });
  renderRecipients();
}

// The people the recipient chips were drawn for, in their order.
let recipientsDrawn = [];

function renderRecipients() {
  const list = $("invite-recipients");
  if (!list) return;
  const people = state.invitees.slice();
  setHtml(
    list,
    html`${people.map(
      (p, i) =>
        html`<li class="recipient chip-token"><span>${p.email}</span><button type="button" class="chip-x" data-remove="${i}" aria-label="Remove ${p.email}" title="Remove">${icon(
          "close",
        )}</button></li>`,
    )}`,
  );
  list.hidden = people.length === 0;
  recipientsDrawn = people;
  const submit = $("btn-invite");
  if (submit.getAttribute("aria-busy") !== "true") {
    submit.textContent = state.invitees.length > 1 ? `Check ${state.invitees.length} keys` : "Continue";
  }
}

async function commitTypedInvitees({ keepFocus = false } = {}) {
  const input = $("invite-email");
  if (!input) return true;
  const typed = input.value;
  const run = inviteRuns.current;
  let answer;
  try {
    answer = await call("check_invitees", {
      typed,
      queued: state.invitees.map((p) => p.email),
      members: sharedWith.members.map((m) => m.email),
      invites: sharedWith.invites.map((i) => i.email),
    });
  } catch (error) {
    if (inviteRuns.isCurrent(run)) setError("invite-error", error);
    return false;
  }
  if (!inviteRuns.isCurrent(run) || $("invite-email") !== input) return false;
  const now = input.value;
  if (now !== typed) {
    // Another commit of the same text took it already.
    if (now.trim() === "") return true;
    // Edited rather than typed on: the answer concerns text that is gone.
    if (!now.startsWith(typed)) return false;
  }
  if (answer && answer.problem) {
    $("invite-error").textContent = Screens.inviteeProblemText(answer.problem);
    return false;
  }
  for (const email of (answer && answer.accepted) || []) {
    state.invitees.push({ email, fingerprint: "", info: null, error: null, pending: false, retyped: "" });
  }
  input.value = now.slice(typed.length).replace(/^[\s,;]+/, "");
  setError("invite-error", "");
  renderRecipients();
  if (keepFocus) input.focus();
  return true;
}

export async function submitInvite(event) {
  event.preventDefault();
  if (state.inviteFor === null) return;
  const run = inviteRuns.current;
  if (!(await commitTypedInvitees())) {
    const input = $("invite-email");
    if (inviteRuns.isCurrent(run) && input) input.focus();
    return;
  }
  if (!inviteRuns.isCurrent(run)) return;
  if (state.invitees.length === 0) {
    $("invite-error").textContent = "Add the email of at least one person to invite.";
    $("invite-email").focus();
    return;
  }
  setError("invite-error", "");
  const button = $("btn-invite");
  setBusy(button, true, "Checking…");
  await lookUpInvitees();
  if (!inviteRuns.isCurrent(run)) return;
  setBusy(button, false);
  renderInviteCheck(state.inviteFor);
}

async function lookUpInvitees() {
  for (const person of state.invitees.slice()) {
    if (person.info || !state.invitees.includes(person)) continue;
    await lookUpOne(person);
  }
}

async function lookUpOne(person) {
  if (person.pending) return;
  const seen = state.caughtSeen;
  person.pending = true;
  try {
    person.info = await call("lookup_invitee", { email: person.email, fingerprint: person.fingerprint || null });
    person.error = null;
  } catch (error) {
    person.info = null;
    person.error = error;
  }
  person.pending = false;
  noteCaught(seen, person.email, person.info, person.error);
}

// What the native side says about a catch is kept by address for the run:
// dropping somebody and typing them in again cannot clear it.
function noteCaught(seen, email, info, error) {
  if ((info && info.caught_substituting === true) || (error && error.code === "key_changed")) {
    seen.add(String(email).toLowerCase());
  }
}

function caughtSubstituting(person) {
  return state.caughtSeen.has(String(person.email).toLowerCase());
}

function heldCaret() {
  const active = document.activeElement;
  const step = $("invite-confirm");
  if (!active || !active.id || !step.contains(active)) return null;
  let start = null;
  let end = null;
  try {
    start = active.selectionStart;
    end = active.selectionEnd;
  } catch {
    // not a text box
  }
  return { id: active.id, start, end };
}

function restoreCaret(held) {
  const element = held && $(held.id);
  if (!element) return false;
  element.focus();
  if (held.start !== null && held.start !== undefined && typeof element.setSelectionRange === "function") {
    try {
      element.setSelectionRange(held.start, held.end);
    } catch {
      // a box without a caret
    }
  }
  return true;
}

function inviteReason(error, asHint = false) {
  if (!error) return "";
  return html`<p class="${asHint ? "hint" : "error"}">${Screens.inviteReasonText(error)}</p>`;
}

function inviteCheckRow(person, i) {
  const info = person.info;
  const error = person.error;
  const caught = caughtSubstituting(person);
  const changed = !!info && info.status === "changed";
  const code = error && error.code;
  const seal = changed || caught || code === "key_changed" ? "changed" : info && info.status === "known" ? "confirmed" : "pending";
  let badge;
  let body;
  if (changed) {
    badge = html`<span class="badge danger">Changed</span>`;
    body = html`${fpBoxesHtml(info.pinned_fingerprint, info.fingerprint)}<div class="field"><label for="invite-fp-${i}">Type their new fingerprint to continue</label><input id="invite-fp-${i}" class="mono" data-person="${i}" data-expect="${
      info.fingerprint
    }" autocomplete="off" spellcheck="false" autocapitalize="off" placeholder="${FINGERPRINT_PLACEHOLDER}" value="${person.retyped}"></div>${inviteReason(error)}`;
  } else if (info) {
    badge = caught
      ? html`<span class="badge danger">Was substituted</span>`
      : info.status === "known"
        ? html`<span class="badge ok">Confirmed before</span>`
        : html`<span class="badge">New key</span>`;
    body = html`${
      caught ? html`<div class="notice danger" role="alert">${icon("alert")}<span>${SUBSTITUTION_SEEN}</span></div>` : ""
    }<code class="fp fingerprint big">${info.fingerprint}</code>${inviteReason(error)}`;
  } else {
    let lead = "";
    if (code === "key_changed") {
      badge = html`<span class="badge danger">Key does not match</span>`;
      lead = html`<div class="notice danger" role="alert">${icon("alert")}<span>${Screens.inviteReasonText(error)}</span></div>`;
    } else if (code === "fingerprint_required") {
      badge = html`<span class="badge">Needs a fingerprint</span>`;
    } else {
      badge = html`<span class="badge">Not checked</span>`;
      lead = inviteReason(error, true);
    }
    body = html`${lead}<div class="input-row"><input id="invite-fp-need-${i}" class="mono" data-need="${i}" aria-label="Key fingerprint for ${
      person.email
    }" autocomplete="off" spellcheck="false" autocapitalize="off" placeholder="${FINGERPRINT_PLACEHOLDER}" value="${
      person.fingerprint
    }"><button type="button" class="btn" data-check="${i}">Check</button></div>`;
  }
  return html`<li class="check-row"><div class="check-head">${sealHtml(seal, person.email)}<span class="check-email">${person.email}</span>${badge}<button type="button" class="icon-btn" data-leave="${i}" aria-label="Leave ${
    person.email
  } out of this invite" title="Leave out">${icon("close")}</button></div>${body}</li>`;
}

// The key check as last drawn: the secret's id and the people it lists, in their order.
let checkDrawn = { id: null, people: [] };

function renderInviteCheck(id, problem = "") {
  if (state.invitees.length === 0) {
    backToInviteFields();
    return;
  }
  const held = heldCaret();
  $("invite-dialog").setAttribute("aria-label", "Check their keys");
  $("invite-form").hidden = true;
  const people = state.invitees.slice();
  const anyChanged = people.some((p) => p.info && p.info.status === "changed");
  const anyCaught = people.some(caughtSubstituting);
  setHtml(
    $("invite-confirm"),
    html`<section class="invite-check" role="region" aria-label="Check their keys"><h2 class="dialog-title">Check their keys${infoButtonHtml(
      "fingerprint-note",
      FINGERPRINT_NOTE,
    )}</h2><p id="fingerprint-note" class="hint hidden">${FINGERPRINT_NOTE}</p>${
      anyChanged
        ? html`<div class="notice danger">${icon(
            "alert",
          )}<span><strong>Changed</strong> means this is not the key you confirmed before: either they re-created their account, or the server is lying. Do not continue until they read you their new key themselves.</span></div>`
        : html`<p class="dialog-lead">Continue only if that fingerprint came from them directly rather than from anything the server told you.</p>`
    }${
      anyCaught
        ? html`<div class="notice danger">${icon(
            "alert",
          )}<span>This server has already answered once in this dialog with a key that did not match the fingerprint you entered. Whatever it serves now, treat it as a server that has been caught.</span></div>`
        : ""
    }<ul class="check-list">${people.map(inviteCheckRow)}</ul><div id="invite-confirm-error" class="error" role="alert">${problem}</div><div class="dialog-actions"><button type="button" id="btn-invite-confirm" class="btn ${
      anyChanged || anyCaught ? "danger solid" : "primary"
    }"></button><button type="button" id="btn-invite-back" class="btn">Back</button><button type="button" id="btn-invite-abandon" class="btn">Cancel</button></div></section>`,
  );
  const step = $("invite-confirm");
  $("btn-invite-back").addEventListener("click", backToInviteFields);
  $("btn-invite-abandon").addEventListener("click", () => closeInviteDialog());
  $("btn-invite-confirm").addEventListener("click", () => {
    sendInvites(id).catch((error) => {
      console.error("sending the invite batch failed", error);
      const line = $("invite-confirm-error");
      if (line) line.textContent = Screens.inviteReasonText(error);
      if (inviteRuns.isCurrent(sendingSession)) sendingSession = null;
      freezeInviteCheck(false);
      release($("btn-invite-confirm"));
    });
  });
  checkDrawn = { id, people };
  if (sendingNow()) freezeInviteCheck(true);
  syncInviteCheck();
  if (restoreCaret(held)) return;
  const firstInput = step.querySelector(".check-row input");
  if (firstInput && !firstInput.disabled) {
    firstInput.focus();
    return;
  }
  const needsLook = people.some((p) => !p.info || p.info.status === "changed" || caughtSubstituting(p));
  (needsLook ? $("btn-invite-back") : $("btn-invite-confirm")).focus();
}

async function recheckInvitee(person) {
  if (!state.invitees.includes(person) || person.pending || sendingNow()) return;
  const run = inviteRuns.current;
  const at = state.invitees.indexOf(person);
  const input = $(`invite-fp-need-${at}`);
  if (input) person.fingerprint = input.value.trim();
  const button = document.querySelector(`#invite-confirm [data-check="${at}"]`);
  if (button) setBusy(button, true, "Checking…");
  await lookUpOne(person);
  if (inviteRuns.isCurrent(run)) renderInviteCheck(state.inviteFor);
}

function syncInviteCheck() {
  const step = $("invite-confirm");
  const button = $("btn-invite-confirm");
  if (!step || !button) return;
  let retyped = 0;
  let allMatch = true;
  for (const input of step.querySelectorAll("input[data-expect]")) {
    const typed = Screens.normalizeFingerprint(input.value);
    const expected = Screens.normalizeFingerprint(input.getAttribute("data-expect"));
    markMismatch(input, typed !== "" && !expected.startsWith(typed));
    if (typed !== expected) allMatch = false;
    retyped += 1;
  }
  if (button.getAttribute("aria-busy") === "true") return;
  const people = state.invitees;
  button.disabled = sendingNow() || people.length === 0 || people.some((p) => !p.info) || !allMatch;
  setHtml(button, html`${icon("check")}${Screens.sendInvitesLabel(people.length, retyped)}`);
}

function freezeInviteCheck(frozen) {
  for (const element of $("invite-confirm").querySelectorAll("button, input")) {
    if (element.id === "btn-invite-confirm" || element.id === "btn-invite-abandon" || element.classList.contains("info-btn")) continue;
    element.disabled = frozen;
  }
}

function backToInviteFields() {
  if (sendingNow()) return;
  $("invite-dialog").setAttribute("aria-label", "Invite people");
  $("invite-confirm").textContent = "";
  $("invite-form").hidden = false;
  renderRecipients();
  const input = $("invite-email");
  if (input) input.focus();
}

async function sendInvites(id) {
  const run = inviteRuns.current;
  if (sendingNow()) return;
  // Everything that can fail is read before the flag goes up.
  const button = $("btn-invite-confirm");
  const messageBox = $("invite-message");
  const message = messageBox ? messageBox.value.trim() : "";
  const shareBox = $("invite-share-project");
  const shareProject = !!(shareBox && shareBox.checked);
  const people = state.invitees.slice();
  const seen = state.caughtSeen;
  setError("invite-confirm-error", "");
  setBusy(button, true, "Inviting…");
  sendingSession = run;
  freezeInviteCheck(true);
  let result;
  try {
    result = await Screens.sendBatch(people, {
      abandoned: () => !inviteRuns.isCurrent(run),
      wanted: (person) => state.invitees.includes(person),
      send: async (person) => {
        if (!person.info) throw { code: "not_looked_up", message: NOT_LOOKED_UP };
        await call("invite", {
          id,
          email: person.info.email,
          message,
          confirmedPublicKey: person.info.public_key,
          shareProject,
          retypedFingerprint: person.retyped || null,
          typedFingerprint: person.fingerprint || null,
        });
      },
    });
  } finally {
    if (sendingSession === run) sendingSession = null;
  }
  // An invitation whose answer was lost may have been made: it is not
  // offered again as failed (a second one would only be refused as a repeat),
  // and the refreshed card shows whether it is pending.
  const unsure = result.failed.filter((f) => mayHaveGoneThrough(f.error));
  result.failed = result.failed.filter((f) => !mayHaveGoneThrough(f.error));
  for (const { person, error } of result.failed) {
    person.error = error;
    // Another key was served between the lookup and the send: look it up again.
    if (error && error.code === "key_changed") person.info = null;
    noteCaught(seen, person.email, null, error);
  }
  if (result.sent.length > 0) {
    toast(result.sent.length === 1 ? `Invited ${result.sent[0].info.email}` : `Invited ${result.sent.length} people`);
  }
  const settled = async () => {
    if (unsure.length === 0) await refresh();
    else await settleUnsure(unsure[0].error, "main-error", `sent to ${unsure.map((f) => f.person.email).join(", ")}`);
  };
  if (result.stopped || !inviteRuns.isCurrent(run)) {
    await settled();
    return;
  }
  state.invitees = result.failed.map((f) => f.person);
  if (state.invitees.length > 0) {
    const total = result.sent.length + result.failed.length + unsure.length;
    const line =
      state.invitees.length === 1
        ? `${state.invitees[0].email} was not invited.`
        : `${state.invitees.length} of these ${total} people were not invited.`;
    renderInviteCheck(id, line);
  } else {
    closeInviteDialog();
  }
  // The refresh draws the secret's page again, and its card asks for who holds it now.
  await settled();
}

export function wireSharing() {
  // The sharing card.
  delegate("detail", "click", "#sharing [data-menu]", openSharingMenu);
  // The invite dialog's recipient chips.
  delegate("invite-fields", "click", "[data-remove]", (button) => {
    const person = recipientsDrawn[Number(button.getAttribute("data-remove"))];
    state.invitees = state.invitees.filter((p) => p !== person);
    renderRecipients();
    const input = $("invite-email");
    if (input) input.focus();
  });
  // The key check: each person's retyped or looked-up fingerprint, Check and Leave out.
  const drawnPerson = (element, attribute) => checkDrawn.people[Number(element.getAttribute(attribute))];
  delegate("invite-confirm", "input", "[data-person]", (input) => {
    drawnPerson(input, "data-person").retyped = input.value;
    syncInviteCheck();
  });
  delegate("invite-confirm", "input", "[data-need]", (input) => {
    drawnPerson(input, "data-need").fingerprint = input.value.trim();
  });
  delegate("invite-confirm", "keydown", "[data-need]", (input, event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    recheckInvitee(drawnPerson(input, "data-need"));
  });
  delegate("invite-confirm", "click", "button[data-check]", (button) => recheckInvitee(drawnPerson(button, "data-check")));
  delegate("invite-confirm", "click", "[data-leave]", (button) => {
    const person = drawnPerson(button, "data-leave");
    if (sendingNow()) return;
    state.invitees = state.invitees.filter((p) => p !== person);
    renderInviteCheck(checkDrawn.id);
  });
}
