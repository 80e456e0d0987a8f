// The page's presentation rules: escaping, wording, grouping, the vault views,
// the look and where its controls go, shortcut labels and the rules of inviting
// several people at once. Pure: no state, no elements, no native commands.
// In the page it defines the global `Screens`; under a module loader it is
// exported instead, so that the rules can be tested without a page.
(function (root) {
  "use strict";

  const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

  const MAX_SERVER_SUMMARY_CHARS = 30;
  const MIN_SERVER_SUMMARY_CHARS = 2;
  const UNFILED_TITLE = "Unfiled";
  const SHARED_TITLE = "Shared with me";
  const MINE_TITLE = "Mine";
  const VIEW_KINDS = Object.freeze(["all", "shared", "invites", "project"]);
  const ALL_VIEW = Object.freeze({ kind: "all", projectId: null });
  const DAY_SECS = 86400;
  const RELATIVE_UNITS = Object.freeze([
    ["year", 365 * DAY_SECS],
    ["month", 30 * DAY_SECS],
    ["week", 7 * DAY_SECS],
    ["day", DAY_SECS],
    ["hour", 3600],
    ["minute", 60],
  ]);
  const JUST_NOW_SECS = 60;
  const NO_TOKEN_PROMPT = Object.freeze({ field: false, disclosure: false, required: false });
  const PLATFORMS = Object.freeze(["macos", "windows", "linux", "ios", "android"]);
  const FALLBACK_PLATFORM = "linux";
  const IPAD_MIN_TOUCH_POINTS = 2;
  const COMMAND_KEY_PLATFORMS = Object.freeze(["macos", "ios"]);
  const SHORTCUT_NAMING_PLATFORMS = Object.freeze(["macos", "windows", "linux"]);
  const PLACED_CONTROLS = Object.freeze(["search", "newSecret", "refresh", "account", "invites"]);
  const PLACEMENT = Object.freeze({
    macos: ["sidebar-search", "list-actions", "account-menu", "side-foot", "sidebar-top"],
    windows: ["title-center", "pane-actions", "pane-actions", "title-end", "sidebar-top"],
    linux: ["sidebar-search", "list-actions", "account-menu", "side-foot", "sidebar-top"],
    ios: ["sidebar-search", "bottombar-end", "account-menu", "pane-head-end", "sidebar-top"],
    android: ["sidebar-search", "fab", "account-menu", "sidebar-search", "sidebar-top"],
  });
  const OUR_INVITE_CODES = Object.freeze([
    "fingerprint_required",
    "key_changed",
    "crypto",
    "not_looked_up",
    "retype_outstanding",
  ]);
  const LOOKUP_FAILED_REASON =
    "No account answered for that address and that fingerprint. Both have to match exactly, " +
    "so check them with the person directly rather than with anything the server told you.";
  const SERVER_REFUSED_REASON =
    "That did not go through, and the reason the server gave for it is not repeated here — " +
    "this is the dialog built on not believing it. Try again, and if it keeps failing, " +
    "check the address and the fingerprint with the person directly.";
  const SERVER_TRIM = /^\p{White_Space}+|\p{White_Space}+$/gu;

  const own = (record, key) => record != null && Object.prototype.hasOwnProperty.call(record, key);
  const text = (value) => (value == null ? "" : String(value));
  const list = (value) => (Array.isArray(value) ? value : []);
  const chars = (value) => Array.from(value);

  // Escaping

  function esc(value) {
    return text(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
  }

  // The server address

  function urlHost(value) {
    try {
      return new URL(value).host;
    } catch {
      return "";
    }
  }

  function serverUrlFor(allowCustom, typed, fallback) {
    if (typeof fallback !== "string" || fallback === "") {
      throw new TypeError("serverUrlFor needs the address the form falls back to");
    }
    if (!allowCustom) return fallback;
    return text(typed).trim() || fallback;
  }

  function serverSummaryText(typed, fallback, budget = MAX_SERVER_SUMMARY_CHARS) {
    if (typeof fallback !== "string" || fallback === "") {
      throw new TypeError("serverSummaryText needs the fallback the form submits for an empty field");
    }
    if (typeof budget !== "number" || !Number.isFinite(budget)) {
      throw new TypeError("serverSummaryText needs a numeric character budget");
    }
    const limit = Math.max(budget, MIN_SERVER_SUMMARY_CHARS);
    const value = text(typed).trim() || fallback;
    const shown = urlHost(value) || value;
    const letters = chars(shown);
    if (letters.length <= limit) return shown;
    return "…" + letters.slice(letters.length - (Math.floor(limit) - 1)).join("");
  }

  function serverHost(address) {
    const value = text(address).trim();
    if (value === "") return "";
    return urlHost(value) || value;
  }

  // Sign-in and session

  function signInProblem(code) {
    if (code === "bad_credentials") return "credentials";
    if (code === "throttled") return "wait";
    if (code === "network") return "offline";
    return "other";
  }

  function tokenPrompt(creating, serverSays, openedByHand = false) {
    if (!creating) return NO_TOKEN_PROMPT;
    if (serverSays === true) return Object.freeze({ field: true, disclosure: false, required: true });
    if (serverSays === false) return Object.freeze({ field: !!openedByHand, disclosure: false, required: false });
    return Object.freeze({ field: !!openedByHand, disclosure: !openedByHand, required: false });
  }

  // What the sign-in form shows in each of its two modes. Used both before
  // the page's modules have run (early.js) and after, so that a mode chosen
  // in the first moments looks the same as one chosen later.
  function authModeLook(mode) {
    const registering = mode === "register";
    return Object.freeze({
      mode: registering ? "register" : "login",
      title: registering ? "Create your account" : "Welcome back",
      button: registering ? "Create account" : "Log in",
      passwordHint: registering,
      autocomplete: registering ? "new-password" : "current-password",
    });
  }

  function sessionScreen(info) {
    if (info == null) return "signed_out";
    return info.state === "locked" ? "locked" : "app";
  }

  // Platform, placement and shortcuts

  function platformFrom(userAgent, maxTouchPoints = 0) {
    const ua = text(userAgent).toLowerCase();
    const has = (...words) => words.some((w) => ua.includes(w.toLowerCase()));
    if (has("Android")) return "android";
    if (has("iPhone", "iPad", "iPod")) return "ios";
    if (has("Macintosh", "Mac OS X")) return Number(maxTouchPoints) >= IPAD_MIN_TOUCH_POINTS ? "ios" : "macos";
    if (has("Windows")) return "windows";
    if (has("Linux", "X11", "CrOS")) return "linux";
    return FALLBACK_PLATFORM;
  }

  function resolvePlatform(override, userAgent, maxTouchPoints) {
    if (typeof override === "string" && PLATFORMS.includes(override)) return override;
    return platformFrom(userAgent, maxTouchPoints);
  }

  function placementFor(look) {
    if (typeof look !== "string" || !own(PLACEMENT, look)) {
      throw new TypeError("no placement for platform " + JSON.stringify(look));
    }
    return PLACED_CONTROLS.map((control, i) => [control, PLACEMENT[look][i]]);
  }

  function keyName(key, who) {
    if (typeof key !== "string" || key === "") {
      throw new TypeError(who + " needs the key the shortcut is pressed with");
    }
    return chars(key).length === 1 ? key.toUpperCase() : key;
  }

  function shortcutLabel(look, key) {
    const name = keyName(key, "shortcutLabel");
    return (COMMAND_KEY_PLATFORMS.includes(look) ? "⌘" : "Ctrl+") + name;
  }

  function shortcutKeys(look, key) {
    const name = keyName(key, "shortcutKeys");
    return (COMMAND_KEY_PLATFORMS.includes(look) ? "Meta" : "Control") + "+" + name;
  }

  function namesShortcuts(look) {
    return SHORTCUT_NAMING_PLATFORMS.includes(look);
  }

  // The vault views and the list

  function count(n, one, many) {
    return `${n} ${n === 1 ? one : many}`;
  }

  function hasProject(projects, id) {
    return list(projects).some((p) => p != null && p.id === id);
  }

  function settleView(view, projects) {
    if (view == null || !VIEW_KINDS.includes(view.kind)) return ALL_VIEW;
    if (view.kind !== "project") return { kind: view.kind, projectId: null };
    if (view.projectId != null && hasProject(projects, view.projectId)) {
      return { kind: "project", projectId: view.projectId };
    }
    return ALL_VIEW;
  }

  function viewSecrets(secrets, view) {
    const all = list(secrets);
    const kind = view ? view.kind : "all";
    if (kind === "shared") return all.filter((s) => !s.is_owner);
    if (kind === "project") {
      return all.filter((s) => s.is_owner && s.project != null && s.project.id != null && s.project.id === view.projectId);
    }
    return all;
  }

  function viewTitle(view, projects) {
    const kind = view ? view.kind : "all";
    if (kind === "shared") return SHARED_TITLE;
    if (kind === "project") {
      const project = list(projects).find((p) => p != null && p.id === view.projectId);
      if (project) return project.name;
    }
    return "All secrets";
  }

  function viewSubtitle(view, inView, matching, searching) {
    const total = list(inView).length;
    if (searching) return `${list(matching).length} of ${total} match`;
    const line = count(total, "secret", "secrets");
    const kind = view ? view.kind : "all";
    if (kind !== "all" && kind !== "invites") return line;
    const shared = list(inView).filter((s) => !s.is_owner).length;
    return shared > 0 ? `${line} · ${shared} shared with you` : line;
  }

  function listSections(visible, projects) {
    const owned = [];
    const shared = [];
    for (const secret of list(visible)) (secret.is_owner ? owned : shared).push(secret);

    const byProject = new Map();
    const unfiled = [];
    for (const secret of owned) {
      const id = secret.project != null ? secret.project.id : null;
      if (id == null) {
        unfiled.push(secret);
        continue;
      }
      if (!byProject.has(id)) byProject.set(id, []);
      byProject.get(id).push(secret);
    }

    const sections = [];
    const placed = new Set();
    for (const project of list(projects)) {
      if (project == null || placed.has(project.id) || !byProject.has(project.id)) continue;
      placed.add(project.id);
      sections.push({ title: project.name, icon: project.icon ?? null, secrets: byProject.get(project.id) });
    }
    for (const [id, secrets] of byProject) {
      if (placed.has(id)) continue;
      const first = secrets[0].project;
      sections.push({ title: first.name || UNFILED_TITLE, icon: first.icon ?? null, secrets });
    }
    if (unfiled.length > 0) {
      if (sections.length === 0 && shared.length === 0) {
        sections.push({ title: null, icon: null, secrets: unfiled });
      } else {
        const hasProjects = sections.length > 0 || list(projects).length > 0;
        sections.push({ title: hasProjects ? UNFILED_TITLE : MINE_TITLE, icon: null, secrets: unfiled });
      }
    }
    if (shared.length > 0) sections.push({ title: SHARED_TITLE, icon: null, secrets: shared });
    return sections;
  }

  function listGroupHtml(title, rowsHtml, leadHtml = "") {
    if (!rowsHtml) return "";
    if (title == null || title === "") {
      return `<div class="list-group" role="presentation">${rowsHtml}</div>`;
    }
    return (
      `<div class="list-heading" aria-hidden="true">${leadHtml}${esc(title)}</div>` +
      `<div class="list-group" role="group" aria-label="${esc(title)}">${rowsHtml}</div>`
    );
  }

  function spanParts(first, last) {
    const a = text(first).trim();
    const b = text(last).trim();
    if (a === "" && b === "") return [];
    if (a === "" || b === "" || a === b) return [a || b];
    return [a, b];
  }

  function rowMarkers(secret) {
    if (secret == null) return [];
    if (!secret.is_owner) {
      return [{ kind: "shared", label: "Shared with you by " + (secret.owner_email || "someone") }];
    }
    const markers = [];
    const members = list(secret.sharing && secret.sharing.members).length;
    const invited = list(secret.sharing && secret.sharing.invited).length;
    if (members > 0) {
      markers.push({ kind: "members", count: members, label: "Shared with " + count(members, "person", "people") });
    }
    if (invited > 0) {
      markers.push({ kind: "invited", count: invited, label: count(invited, "invite", "invites") + " pending" });
    }
    return markers;
  }

  function initialsFor(email) {
    const local = text(email).trim().split("@")[0];
    const words = local.split(/[^\p{L}\p{N}]+/u).filter((w) => w !== "");
    const initials = words
      .slice(0, 2)
      .map((w) => chars(w)[0].toUpperCase())
      .join("");
    return initials || "?";
  }

  // A name with case and accents folded away: "Émile" and "emile" give the same key.
  function foldedName(name) {
    return text(name)
      .normalize("NFD")
      .replace(/\p{M}/gu, "")
      .toLowerCase();
  }

  // The list's order: by name, case and accents ignored. The collator given is
  // used when it sorts that way; an engine whose default locale is POSIX (or
  // whose Intl has no collation data) sorts by code point, capitals first,
  // and the names are then compared by their folded forms instead.
  function nameComparer(collator) {
    const sound =
      !!collator &&
      typeof collator.compare === "function" &&
      collator.compare("a", "B") < 0 &&
      collator.compare("B", "c") < 0 &&
      collator.compare("a", "A") === 0 &&
      collator.compare("é", "e") === 0 &&
      collator.compare("é", "f") < 0;
    if (sound) return (a, b) => collator.compare(text(a), text(b));
    return (a, b) => {
      const x = foldedName(a);
      const y = foldedName(b);
      return x < y ? -1 : x > y ? 1 : 0;
    };
  }

  function shortFingerprint(fingerprint) {
    const groups = text(fingerprint)
      .trim()
      .split("-")
      .filter((g) => g !== "");
    if (groups.length > 3) return groups.slice(0, 3).join("-") + "…";
    return groups.join("-");
  }

  function projectIconHashes(projects, secrets) {
    const seen = new Set();
    const add = (hash) => {
      if (typeof hash === "string" && hash !== "") seen.add(hash);
    };
    for (const p of list(projects)) if (p) add(p.icon);
    for (const s of list(secrets)) if (s && s.project) add(s.project.icon);
    return Array.from(seen);
  }

  function shouldPopToList(selected, editing, showingProjects, inviteCount) {
    return selected == null && !editing && !showingProjects && !(Number(inviteCount) > 0);
  }

  // The secret's page

  function timeOf(value) {
    if (value instanceof Date) return value.getTime();
    if (typeof value === "number") return value;
    if (typeof value !== "string" || value.trim() === "") return NaN;
    return Date.parse(value);
  }

  // Made at its first use: loading the locale's data costs the page's start-up otherwise.
  let relativeFormat = null;

  function relativeTime(time, now = Date.now()) {
    const then = timeOf(time);
    const at = timeOf(now);
    if (!Number.isFinite(then) || !Number.isFinite(at)) return null;
    const age = Math.max(0, Math.floor((at - then) / 1000));
    if (age < JUST_NOW_SECS) return "just now";
    for (const [unit, secs] of RELATIVE_UNITS) {
      if (age < secs) continue;
      relativeFormat ??= new Intl.RelativeTimeFormat("en", { numeric: "auto" });
      return relativeFormat.format(-Math.floor(age / secs), unit);
    }
    return "just now";
  }

  function memberSeal(keyStatus) {
    const status = keyStatus && keyStatus.status;
    if (status === "known") return { seal: "confirmed", words: "Can view · key confirmed" };
    if (status === "changed") return { seal: "changed", words: "Key changed" };
    return { seal: "plain", words: "Can view" };
  }

  function invitedLine(sentAt, now = Date.now()) {
    const when = sentAt == null ? null : relativeTime(sentAt, now);
    return when == null ? "Not accepted yet" : `Invited ${when}`;
  }

  // Invitations received

  function inviteWhen(time, now = Date.now()) {
    const then = timeOf(time);
    const at = timeOf(now);
    if (!Number.isFinite(then) || !Number.isFinite(at)) return null;
    const moment = new Date(then);
    const today = new Date(at);
    const clock = moment.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
    const sameDay = (a, b) =>
      a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
    if (sameDay(moment, today)) return `Today at ${clock}`;
    const dayBefore = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
    if (sameDay(moment, dayBefore)) return `Yesterday at ${clock}`;
    const date = moment.toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" });
    return `${date} at ${clock}`;
  }

  function inviteKeyLine(keyStatus, fingerprint) {
    if (!fingerprint) return { seal: "plain", line: null, danger: false };
    const status = keyStatus && keyStatus.status;
    if (status === "known") {
      return { seal: "confirmed", line: "The key you confirmed for this address before.", danger: false };
    }
    if (status === "changed") {
      return {
        seal: "changed",
        line:
          "This is not the key you confirmed for them before (" +
          text(keyStatus.pinned_fingerprint) +
          "). Do not accept until they read you their new key themselves.",
        danger: true,
      };
    }
    return {
      seal: "pending",
      line: "Not confirmed yet. Compare it with what they read you before you rely on it.",
      danger: false,
    };
  }

  // Inviting several people at once

  function inviteeProblemText(problem) {
    if (problem == null) return null;
    switch (problem.kind) {
      case "not_an_address":
        return `"${text(problem.text)}" is not an email address.`;
      case "your_own_address":
        return "That is your own address, and this secret is already yours.";
      case "already_listed":
        return `${text(problem.address)} is already on the list.`;
      case "already_a_member":
        return `${text(problem.address)} already has access to this secret.`;
      case "already_invited":
        return `${text(problem.address)} already has an invite waiting.`;
      case "too_many":
        return `That is more than ${text(problem.max)} people at once. Invite the rest afterwards.`;
      default:
        return "That address cannot be added.";
    }
  }

  function normalizeFingerprint(value) {
    return text(value)
      .toLowerCase()
      .replace(/[^0-9a-f]/g, "");
  }

  function retypeOutstanding(person) {
    const info = person && person.info;
    if (!info || info.status !== "changed") return false;
    return normalizeFingerprint(person.retyped) !== normalizeFingerprint(info.fingerprint);
  }

  function inviteReasonText(error) {
    if (error == null) return "";
    const code = error.code;
    if (OUR_INVITE_CODES.includes(code)) return text(error.message);
    if (code === "lookup_failed") return LOOKUP_FAILED_REASON;
    return SERVER_REFUSED_REASON;
  }

  async function sendBatch(people, { send, abandoned = () => false, wanted = () => true } = {}) {
    if (typeof send !== "function") throw new TypeError("sendBatch needs something to send with");
    const sent = [];
    const failed = [];
    for (const person of list(people)) {
      if (abandoned()) return { sent, failed, stopped: true };
      if (!wanted(person)) continue;
      try {
        await send(person);
        sent.push(person);
      } catch (error) {
        failed.push({ person, error });
      }
    }
    return { sent, failed, stopped: !!abandoned() };
  }

  function sendInvitesLabel(people, retyped = 0) {
    if (retyped > 0) {
      return people > 1 ? `New fingerprints confirmed, invite ${people} people` : "New fingerprint confirmed, invite anyway";
    }
    return people > 1 ? `Fingerprints match, proceed with ${people} people` : "Fingerprint matches, proceed";
  }

  // The editor and the projects

  function hasMoreDetails(secret) {
    if (secret == null) return false;
    return (
      secret.project != null ||
      text(secret.url).trim() !== "" ||
      text(secret.notes).trim() !== "" ||
      list(secret.fields).length > 0
    );
  }

  function isSaveShortcut(event) {
    return (
      event != null && event.key === "Enter" && !event.altKey && !event.shiftKey && !!(event.metaKey || event.ctrlKey)
    );
  }

  function serverTrim(value) {
    return text(value).replace(SERVER_TRIM, "").normalize("NFC");
  }

  function namesProject(typed, name) {
    const stored = serverTrim(name);
    return stored !== "" && serverTrim(typed) === stored;
  }

  // Banners, version and crash locations

  function offlineBannerText(host, asOf) {
    const since = asOf ? ` Showing your vault as of ${asOf}.` : "";
    return { lead: `Cannot reach ${host}.`, rest: `${since} Nothing you change can be saved until it answers.` };
  }

  function appVersionLabel(version) {
    const v = typeof version === "string" ? version.trim() : "";
    return v === "" ? null : `Version ${v}`;
  }

  const MAX_CRASH_FRAMES = 32;
  const CHROMIUM_FRAME = /^\s+at\s/;
  const WEBKIT_FRAME = /^[^\s@]*@\S+$/;
  const FRAME_LOCATION = /([A-Za-z0-9_.-]+\.js):(\d+)(?::\d+)?\)?$/;

  function crashFrames(stack) {
    if (typeof stack !== "string") return [];
    const lines = stack.split(/\r?\n/);
    const chromium = lines.some((l) => CHROMIUM_FRAME.test(l));
    const frames = [];
    for (const line of lines) {
      const trimmed = line.replace(/\s+$/, "");
      if (chromium ? !CHROMIUM_FRAME.test(trimmed) : !WEBKIT_FRAME.test(trimmed)) continue;
      const found = FRAME_LOCATION.exec(trimmed);
      if (!found) continue;
      frames.push(`${found[1]}:${found[2]}`);
      if (frames.length === MAX_CRASH_FRAMES) break;
    }
    return frames;
  }

  const Screens = Object.freeze({
    esc,
    serverSummaryText,
    serverHost,
    serverUrlFor,
    signInProblem,
    tokenPrompt,
    authModeLook,
    sessionScreen,
    platformFrom,
    resolvePlatform,
    placementFor,
    shortcutLabel,
    shortcutKeys,
    namesShortcuts,
    settleView,
    viewSecrets,
    viewTitle,
    viewSubtitle,
    listSections,
    listGroupHtml,
    spanParts,
    rowMarkers,
    initialsFor,
    shortFingerprint,
    nameComparer,
    projectIconHashes,
    shouldPopToList,
    relativeTime,
    memberSeal,
    invitedLine,
    inviteWhen,
    inviteKeyLine,
    inviteeProblemText,
    normalizeFingerprint,
    retypeOutstanding,
    inviteReasonText,
    sendBatch,
    sendInvitesLabel,
    hasMoreDetails,
    isSaveShortcut,
    namesProject,
    offlineBannerText,
    appVersionLabel,
    crashFrames,
    VIEW_KINDS,
    ALL_VIEW,
    UNFILED_TITLE,
    SHARED_TITLE,
    MINE_TITLE,
    PLATFORMS,
    OUR_INVITE_CODES,
    LOOKUP_FAILED_REASON,
    SERVER_REFUSED_REASON,
  });

  if (typeof module === "object" && module && module.exports) module.exports = Screens;
  else root.Screens = Screens;
})(typeof globalThis !== "undefined" ? globalThis : this);
