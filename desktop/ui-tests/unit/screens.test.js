"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const Screens = require("../../ui/screens.js");

const FP = "0a1b-2c3d-4e5f-6a7b-8c9d-0e1f";
const mine = (id, project = null, extra = {}) => ({ id, name: `s${id}`, is_owner: true, project, ...extra });
const theirs = (id, extra = {}) => ({ id, name: `t${id}`, is_owner: false, owner_email: "bob@example.com", ...extra });
const proj = (id, name, icon = null) => ({ id, name, icon });

test("esc replaces the five markup characters and turns nothing into empty text", () => {
  const cases = [
    [`<img src=x onerror="a('b')">&`, "&lt;img src=x onerror=&quot;a(&#39;b&#39;)&quot;&gt;&amp;"],
    ["&amp;", "&amp;amp;"],
    [null, ""],
    [undefined, ""],
    [42, "42"],
    ["plain text", "plain text"],
  ];
  for (const [input, want] of cases) assert.equal(Screens.esc(input), want, String(input));
});

test("serverSummaryText names the host that will receive the credential", () => {
  const fallback = "https://vault.example.com";
  const host40 = "a".repeat(24) + ".example-host.com"; // 41 characters
  const cases = [
    ["", undefined, "vault.example.com"],
    ["   ", undefined, "vault.example.com"],
    ["https://my.host.example:8443/some/path", undefined, "my.host.example:8443"],
    ["https://vault.example.com@evil.example/", undefined, "evil.example"],
    ["not a url", undefined, "not a url"],
    [`https://${host40}`, undefined, "…" + host40.slice(host40.length - 29)],
    ["https://abc.example", 1, "…e"],
    ["https://abc.example", 0, "…e"],
    ["https://abc.example", 100, "abc.example"],
  ];
  for (const [typed, budget, want] of cases) {
    assert.equal(Screens.serverSummaryText(typed, fallback, budget), want, `${typed} / ${budget}`);
  }
  assert.equal(Screens.serverSummaryText(`https://${host40}`, fallback).length, 30);
});

test("serverSummaryText and serverUrlFor refuse to be called without what they need", () => {
  assert.throws(() => Screens.serverSummaryText("x", ""), {
    name: "TypeError",
    message: "serverSummaryText needs the fallback the form submits for an empty field",
  });
  for (const budget of [null, NaN, Infinity, "30"]) {
    assert.throws(() => Screens.serverSummaryText("x", "https://a.example", budget), {
      message: "serverSummaryText needs a numeric character budget",
    });
  }
  assert.throws(() => Screens.serverUrlFor(true, "x", undefined), {
    message: "serverUrlFor needs the address the form falls back to",
  });
});

test("serverUrlFor sends every sign-in to the fallback while custom servers are off", () => {
  const fb = "https://vault.example.com";
  const cases = [
    [false, "https://elsewhere.example", fb],
    [false, "", fb],
    [true, "  https://elsewhere.example  ", "https://elsewhere.example"],
    [true, "   ", fb],
    [true, null, fb],
  ];
  for (const [allow, typed, want] of cases) assert.equal(Screens.serverUrlFor(allow, typed, fb), want);
});

test("serverHost", () => {
  const cases = [
    [undefined, ""],
    ["  ", ""],
    [" https://v.example.com:444/x ", "v.example.com:444"],
    ["no url here", "no url here"],
  ];
  for (const [input, want] of cases) assert.equal(Screens.serverHost(input), want);
});

test("signInProblem reads the code alone", () => {
  const cases = [
    ["bad_credentials", "credentials"],
    ["throttled", "wait"],
    ["network", "offline"],
    ["locked", "other"],
    ["server", "other"],
    [undefined, "other"],
  ];
  for (const [code, want] of cases) assert.equal(Screens.signInProblem(code), want);
});

test("tokenPrompt follows its table", () => {
  const F = false;
  const T = true;
  const cases = [
    // creating, server says, by hand -> field, disclosure, required
    [F, true, T, [F, F, F]],
    [F, undefined, F, [F, F, F]],
    [T, true, F, [T, F, T]],
    [T, true, T, [T, F, T]],
    [T, false, F, [F, F, F]],
    [T, false, T, [T, F, F]],
    [T, null, F, [F, T, F]],
    [T, undefined, T, [T, F, F]],
  ];
  for (const [creating, says, byHand, [field, disclosure, required]] of cases) {
    const got = Screens.tokenPrompt(creating, says, byHand);
    assert.deepEqual({ ...got }, { field, disclosure, required }, `${creating} ${says} ${byHand}`);
    assert.ok(Object.isFrozen(got));
  }
});

test("sessionScreen", () => {
  assert.equal(Screens.sessionScreen(null), "signed_out");
  assert.equal(Screens.sessionScreen(undefined), "signed_out");
  assert.equal(Screens.sessionScreen({ state: "locked", email: "a@b" }), "locked");
  assert.equal(Screens.sessionScreen({ state: "unlocked", email: "a@b" }), "app");
});

test("resolvePlatform: an exact override wins, else the user agent and touch points decide", () => {
  const mac = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15";
  const cases = [
    ["ios", "anything", 0, "ios"],
    ["IOS", mac, 0, "macos"],
    ["", mac, 0, "macos"],
    [null, mac, 5, "ios"],
    [null, "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit", 5, "android"],
    [null, "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", 5, "ios"],
    [null, "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", 0, "windows"],
    [null, "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", 0, "linux"],
    [null, "Mozilla/5.0 (X11; CrOS x86_64 14541.0.0)", 0, "linux"],
    [null, "curl/8.0", 0, "linux"],
    [null, undefined, undefined, "linux"],
  ];
  for (const [override, ua, touch, want] of cases) {
    assert.equal(Screens.resolvePlatform(override, ua, touch), want, `${override} ${ua}`);
  }
});

test("placementFor gives each look's slots in the order the controls are appended", () => {
  assert.deepEqual(Screens.placementFor("windows"), [
    ["search", "title-center"],
    ["newSecret", "pane-actions"],
    ["refresh", "pane-actions"],
    ["account", "title-end"],
    ["invites", "sidebar-top"],
  ]);
  assert.deepEqual(Screens.placementFor("linux"), Screens.placementFor("macos"));
  assert.equal(Screens.placementFor("android")[3][1], "sidebar-search");
  assert.equal(Screens.placementFor("ios")[1][1], "bottombar-end");
  for (const look of ["toString", "__proto__", "constructor", "Linux", "", undefined]) {
    assert.throws(() => Screens.placementFor(look), {
      name: "TypeError",
      message: "no placement for platform " + JSON.stringify(look),
    });
  }
});

test("shortcut labels and keys agree on which looks press Meta", () => {
  const cases = [
    ["macos", "n", "⌘N", "Meta+N"],
    ["ios", "K", "⌘K", "Meta+K"],
    ["linux", "n", "Ctrl+N", "Control+N"],
    ["windows", "Enter", "Ctrl+Enter", "Control+Enter"],
    ["something", "Escape", "Ctrl+Escape", "Control+Escape"],
  ];
  for (const [look, key, label, keys] of cases) {
    assert.equal(Screens.shortcutLabel(look, key), label);
    assert.equal(Screens.shortcutKeys(look, key), keys);
  }
  for (const key of ["", undefined, 5]) {
    assert.throws(() => Screens.shortcutLabel("macos", key), {
      message: "shortcutLabel needs the key the shortcut is pressed with",
    });
    assert.throws(() => Screens.shortcutKeys("macos", key), {
      message: "shortcutKeys needs the key the shortcut is pressed with",
    });
  }
  assert.deepEqual(
    Screens.PLATFORMS.map((p) => Screens.namesShortcuts(p)),
    [true, true, true, false, false],
  );
});

test("settleView never leaves the list filtered to a project that is gone", () => {
  const projects = [proj(3, "Home")];
  const cases = [
    [null, "all", null],
    [{ kind: "bogus" }, "all", null],
    [{ kind: "shared", projectId: 3 }, "shared", null],
    [{ kind: "project", projectId: 3 }, "project", 3],
    [{ kind: "project", projectId: 4 }, "all", null],
    [{ kind: "project", projectId: "3" }, "all", null],
  ];
  for (const [view, kind, projectId] of cases) {
    assert.deepEqual({ ...Screens.settleView(view, projects) }, { kind, projectId }, JSON.stringify(view));
  }
  assert.ok(Object.isFrozen(Screens.ALL_VIEW));
});

test("viewSecrets, viewTitle and viewSubtitle", () => {
  const secrets = [mine(1, { id: 3, name: "Home" }), mine(2), theirs(3, { project: { id: null, name: "Home" } })];
  const projects = [proj(3, "Home")];
  const ids = (list) => list.map((s) => s.id);
  assert.deepEqual(ids(Screens.viewSecrets(secrets, { kind: "all" })), [1, 2, 3]);
  assert.deepEqual(ids(Screens.viewSecrets(secrets, { kind: "shared" })), [3]);
  assert.deepEqual(ids(Screens.viewSecrets(secrets, { kind: "project", projectId: 3 })), [1]);
  assert.deepEqual(ids(Screens.viewSecrets(undefined, { kind: "all" })), []);

  const titles = [
    [{ kind: "all" }, "All secrets"],
    [{ kind: "shared" }, "Shared with me"],
    [{ kind: "project", projectId: 3 }, "Home"],
    [{ kind: "project", projectId: 9 }, "All secrets"],
    [{ kind: "invites" }, "All secrets"],
  ];
  for (const [view, want] of titles) assert.equal(Screens.viewTitle(view, projects), want);

  const ten = Array.from({ length: 10 }, (_, i) => mine(i));
  const subtitles = [
    [{ kind: "all" }, ten, ten.slice(0, 3), true, "3 of 10 match"],
    [{ kind: "all" }, [theirs(1)], [], false, "1 secret · 1 shared with you"],
    [{ kind: "invites" }, [mine(1), theirs(2)], [], false, "2 secrets · 1 shared with you"],
    [{ kind: "shared" }, [theirs(1)], [], false, "1 secret"],
    [{ kind: "all" }, [], [], false, "0 secrets"],
    [{ kind: "project", projectId: 1 }, ten, [], false, "10 secrets"],
  ];
  for (const [view, inView, matching, searching, want] of subtitles) {
    assert.equal(Screens.viewSubtitle(view, inView, matching, searching), want);
  }
});

test("listSections groups owned secrets by project id, in the account's order", () => {
  const summary = (sections) => sections.map((s) => [s.title, s.icon, s.secrets.map((x) => x.id)]);
  const cases = [
    ["only owned unfiled: one untitled section", [mine(1), mine(2)], [], [[null, null, [1, 2]]]],
    ["owned plus shared, no projects: Mine", [mine(1), theirs(2)], [], [["Mine", null, [1]], ["Shared with me", null, [2]]]],
    [
      "owned plus shared, the account has projects hidden by a search: Unfiled",
      [mine(1), theirs(2)],
      [proj(7, "Work")],
      [["Unfiled", null, [1]], ["Shared with me", null, [2]]],
    ],
    [
      "projects in the account's order, then a deleted one, then unfiled, then shared",
      [
        mine(1, { id: 9, name: "Gone", icon: "h9" }),
        mine(2, { id: 5, name: "B" }),
        mine(3),
        mine(4, { id: 4, name: "A", icon: "h4" }),
        theirs(5, { project: { id: null, name: "A" } }),
        mine(6, { id: 9, name: "Gone again" }),
      ],
      [proj(4, "A", "h4"), proj(5, "B"), proj(6, "Empty")],
      [
        ["A", "h4", [4]],
        ["B", null, [2]],
        ["Gone", "h9", [1, 6]],
        ["Unfiled", null, [3]],
        ["Shared with me", null, [5]],
      ],
    ],
    [
      "two projects of the same name stay apart",
      [mine(1, { id: 1, name: "Same" }), mine(2, { id: 2, name: "Same" })],
      [proj(1, "Same"), proj(2, "Same")],
      [["Same", null, [1]], ["Same", null, [2]]],
    ],
    [
      "a project named __proto__ is an ordinary project",
      [mine(1, { id: 8, name: "__proto__" }), mine(2, { id: 11, name: "" })],
      [proj(8, "__proto__")],
      [["__proto__", null, [1]], ["Unfiled", null, [2]]],
    ],
    ["nothing visible: no sections", [], [proj(1, "A")], []],
  ];
  for (const [name, secrets, projects, want] of cases) {
    assert.deepEqual(summary(Screens.listSections(secrets, projects)), want, name);
  }
});

test("listGroupHtml escapes the title and labels the group with it", () => {
  assert.equal(Screens.listGroupHtml("T", ""), "");
  assert.equal(Screens.listGroupHtml(null, "<r/>"), '<div class="list-group" role="presentation"><r/></div>');
  assert.equal(
    Screens.listGroupHtml(`<b>"x"`, "<r/>", "<i></i>"),
    '<div class="list-heading" aria-hidden="true"><i></i>&lt;b&gt;&quot;x&quot;</div>' +
      '<div class="list-group" role="group" aria-label="&lt;b&gt;&quot;x&quot;"><r/></div>',
  );
});

test("spanParts", () => {
  const cases = [
    [" ", "", []],
    ["Alpha", "", ["Alpha"]],
    ["", " Zulu ", ["Zulu"]],
    ["Same", "Same ", ["Same"]],
    ["A — B", "C", ["A — B", "C"]],
    [null, undefined, []],
  ];
  for (const [a, b, want] of cases) assert.deepEqual(Screens.spanParts(a, b), want);
});

test("rowMarkers tell the owner the counts and a member only who shared", () => {
  const cases = [
    [null, []],
    [theirs(1), [{ kind: "shared", label: "Shared with you by bob@example.com" }]],
    [theirs(1, { owner_email: "", sharing: { members: ["x"], invited: [] } }), [{ kind: "shared", label: "Shared with you by someone" }]],
    [mine(1), []],
    [mine(1, null, { sharing: { members: [], invited: [] } }), []],
    [
      mine(1, null, { sharing: { members: ["a@x"], invited: ["b@x", "c@x"] } }),
      [
        { kind: "members", count: 1, label: "Shared with 1 person" },
        { kind: "invited", count: 2, label: "2 invites pending" },
      ],
    ],
    [mine(1, null, { sharing: { members: ["a", "b"], invited: ["c"] } }), [
      { kind: "members", count: 2, label: "Shared with 2 people" },
      { kind: "invited", count: 1, label: "1 invite pending" },
    ]],
  ];
  for (const [secret, want] of cases) assert.deepEqual(Screens.rowMarkers(secret), want);
});

test("initialsFor and shortFingerprint", () => {
  const initials = [
    ["anna-maria.smith@example.com", "AM"],
    ["  zoë@example.com ", "Z"],
    ["élodie_b@x", "ÉB"],
    ["@", "?"],
    ["", "?"],
    [undefined, "?"],
    ["__@x", "?"],
  ];
  for (const [email, want] of initials) assert.equal(Screens.initialsFor(email), want, String(email));

  assert.equal(Screens.shortFingerprint(FP), "0a1b-2c3d-4e5f…");
  assert.equal(Screens.shortFingerprint(FP).length, 15);
  assert.equal(Screens.shortFingerprint(" 0a1b--2c3d "), "0a1b-2c3d");
  assert.equal(Screens.shortFingerprint(null), "");
});

test("projectIconHashes names each picture once, projects first", () => {
  const projects = [proj(1, "A", "h1"), proj(2, "B"), proj(3, "C", "h3")];
  const secrets = [
    mine(1, { id: 3, name: "C", icon: "h3" }),
    theirs(2, { project: { id: null, name: "X", icon: "h9" } }),
    theirs(3, { project: { id: null, name: "X", icon: "h1" } }),
    mine(4),
  ];
  assert.deepEqual(Screens.projectIconHashes(projects, secrets), ["h1", "h3", "h9"]);
  assert.deepEqual(Screens.projectIconHashes(undefined, undefined), []);
});

test("shouldPopToList", () => {
  const cases = [
    [null, false, false, 0, true],
    [undefined, false, false, 0, true],
    [4, false, false, 0, false],
    [null, true, false, 0, false],
    [null, false, true, 0, false],
    [null, false, false, 2, false],
  ];
  for (const [sel, editing, projects, invites, want] of cases) {
    assert.equal(Screens.shouldPopToList(sel, editing, projects, invites), want);
  }
});

test("relativeTime", () => {
  const now = Date.parse("2026-05-10T12:00:00Z");
  const ago = (secs) => new Date(now - secs * 1000).toISOString();
  const cases = [
    [ago(59), "just now"],
    [ago(60), "1 minute ago"],
    [ago(5 * 60 + 30), "5 minutes ago"],
    [ago(3 * 3600), "3 hours ago"],
    [ago(25 * 3600), "yesterday"],
    [ago(8 * 86400), "last week"],
    [ago(21 * 86400), "3 weeks ago"],
    [ago(400 * 86400), "last year"],
    [ago(-120), "just now"],
    ["not a time", null],
    ["", null],
    [undefined, null],
  ];
  for (const [time, want] of cases) assert.equal(Screens.relativeTime(time, now), want, String(time));
});

test("memberSeal, invitedLine and inviteKeyLine", () => {
  assert.deepEqual(Screens.memberSeal({ status: "known" }), { seal: "confirmed", words: "Can view · key confirmed" });
  assert.deepEqual(Screens.memberSeal({ status: "changed", pinned_fingerprint: FP }), { seal: "changed", words: "Key changed" });
  assert.deepEqual(Screens.memberSeal({ status: "new" }), { seal: "plain", words: "Can view" });
  assert.deepEqual(Screens.memberSeal(null), { seal: "plain", words: "Can view" });

  const now = Date.parse("2026-05-10T12:00:00Z");
  assert.equal(Screens.invitedLine("2026-05-10T09:00:00Z", now), "Invited 3 hours ago");
  assert.equal(Screens.invitedLine(null, now), "Not accepted yet");
  assert.equal(Screens.invitedLine("garbage", now), "Not accepted yet");

  assert.deepEqual(Screens.inviteKeyLine({ status: "known" }, null), { seal: "plain", line: null, danger: false });
  assert.deepEqual(Screens.inviteKeyLine({ status: "known" }, FP), {
    seal: "confirmed",
    line: "The key you confirmed for this address before.",
    danger: false,
  });
  const changed = Screens.inviteKeyLine({ status: "changed", pinned_fingerprint: "aaaa-bbbb" }, FP);
  assert.equal(changed.seal, "changed");
  assert.equal(changed.danger, true);
  assert.equal(
    changed.line,
    "This is not the key you confirmed for them before (aaaa-bbbb). Do not accept until they read you their new key themselves.",
  );
  assert.equal(Screens.inviteKeyLine({ status: "new" }, FP).seal, "pending");
});

test("inviteWhen counts calendar days in local time", () => {
  const local = (y, mo, d, h, mi) => new Date(y, mo, d, h, mi).getTime();
  const now = local(2026, 2, 30, 0, 30);
  const clock = (t) => new Date(t).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
  const earlier = local(2026, 2, 29, 23, 50);
  assert.equal(Screens.inviteWhen(new Date(earlier).toISOString(), now), `Yesterday at ${clock(earlier)}`);
  const today = local(2026, 2, 30, 0, 5);
  assert.equal(Screens.inviteWhen(new Date(today).toISOString(), now), `Today at ${clock(today)}`);
  const older = local(2026, 2, 28, 10, 0);
  const date = new Date(older).toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" });
  assert.equal(Screens.inviteWhen(new Date(older).toISOString(), now), `${date} at ${clock(older)}`);
  assert.equal(Screens.inviteWhen("nope", now), null);
});

test("inviteeProblemText words every kind, and anything else generally", () => {
  const cases = [
    [null, null],
    [{ kind: "not_an_address", text: "bob at home" }, '"bob at home" is not an email address.'],
    [{ kind: "your_own_address" }, "That is your own address, and this secret is already yours."],
    [{ kind: "already_listed", address: "a@x" }, "a@x is already on the list."],
    [{ kind: "already_a_member", address: "a@x" }, "a@x already has access to this secret."],
    [{ kind: "already_invited", address: "a@x" }, "a@x already has an invite waiting."],
    [{ kind: "too_many", max: 10 }, "That is more than 10 people at once. Invite the rest afterwards."],
    [{ kind: "weird" }, "That address cannot be added."],
  ];
  for (const [problem, want] of cases) assert.equal(Screens.inviteeProblemText(problem), want);
});

test("fingerprints compare by their hexadecimal digits alone", () => {
  assert.equal(Screens.normalizeFingerprint("0A1B 2C3D 4E5F 6A7B 8C9D 0E1F"), Screens.normalizeFingerprint(FP));
  assert.equal(Screens.normalizeFingerprint(null), "");
  const changed = { status: "changed", fingerprint: FP };
  const cases = [
    [{ info: changed, retyped: "" }, true],
    [{ info: changed, retyped: "0a1b2c3d4e5f6a7b8c9d0e1f" }, false],
    [{ info: changed, retyped: "0a1b2c3d4e5f6a7b8c9d0e1e" }, true],
    [{ info: { status: "new", fingerprint: FP }, retyped: "" }, false],
    [{ info: null, retyped: "" }, false],
    [{}, false],
  ];
  for (const [person, want] of cases) assert.equal(Screens.retypeOutstanding(person), want);
});

test("inviteReasonText repeats only the application's own messages", () => {
  const cases = [
    [null, ""],
    [{ code: "key_changed", message: "our words" }, "our words"],
    [{ code: "not_looked_up" }, ""],
    [{ code: "lookup_failed", message: "server words" }, Screens.LOOKUP_FAILED_REASON],
    [{ code: "conflict", message: "no check is needed, send it" }, Screens.SERVER_REFUSED_REASON],
    [{ code: "some_future_code", message: "x" }, Screens.SERVER_REFUSED_REASON],
  ];
  for (const [error, want] of cases) assert.equal(Screens.inviteReasonText(error), want);
});

test("sendBatch sends one at a time and stops when abandoned between sends", async () => {
  await assert.rejects(Screens.sendBatch(["a"], {}), { message: "sendBatch needs something to send with" });

  let inFlight = 0;
  const sentTo = [];
  const send = async (p) => {
    inFlight++;
    assert.equal(inFlight, 1);
    await new Promise((r) => setTimeout(r, 1));
    inFlight--;
    sentTo.push(p);
    if (p === "bad") throw new Error("refused");
  };
  const all = await Screens.sendBatch(["a", "bad", "c"], { send });
  assert.deepEqual(all.sent, ["a", "c"]);
  assert.equal(all.failed.length, 1);
  assert.equal(all.failed[0].person, "bad");
  assert.equal(all.stopped, false);

  sentTo.length = 0;
  let stop = false;
  const stopped = await Screens.sendBatch(["a", "b", "c"], {
    send: async (p) => {
      await send(p);
      stop = true;
    },
    abandoned: () => stop,
  });
  assert.deepEqual(sentTo, ["a"]);
  assert.deepEqual(stopped, { sent: ["a"], failed: [], stopped: true });

  sentTo.length = 0;
  const removed = new Set();
  const skipped = await Screens.sendBatch(["a", "b", "c"], {
    send: async (p) => {
      await send(p);
      removed.add("b");
    },
    wanted: (p) => !removed.has(p),
  });
  assert.deepEqual(sentTo, ["a", "c"]);
  assert.equal(skipped.stopped, false);
});

test("sendInvitesLabel", () => {
  const cases = [
    [1, 0, "Fingerprint matches, proceed"],
    [3, undefined, "Fingerprints match, proceed with 3 people"],
    [1, 1, "New fingerprint confirmed, invite anyway"],
    [2, 1, "New fingerprints confirmed, invite 2 people"],
  ];
  for (const [people, retyped, want] of cases) assert.equal(Screens.sendInvitesLabel(people, retyped), want);
});

test("hasMoreDetails opens the fold whenever the secret holds something in it", () => {
  const base = { name: "x", url: "", notes: "", fields: [], project: null };
  const cases = [
    [null, false],
    [base, false],
    [{ ...base, url: "  " , notes: "\n" }, false],
    [{ ...base, url: "https://a" }, true],
    [{ ...base, notes: "n" }, true],
    [{ ...base, project: { id: 1, name: "P" } }, true],
    [{ ...base, fields: [{ id: "a" }] }, true],
  ];
  for (const [secret, want] of cases) assert.equal(Screens.hasMoreDetails(secret), want);
});

test("isSaveShortcut takes either modifier and nothing more", () => {
  const key = (mods) => ({ key: "Enter", metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...mods });
  const cases = [
    [key({ metaKey: true }), true],
    [key({ ctrlKey: true }), true],
    [key({}), false],
    [key({ ctrlKey: true, shiftKey: true }), false],
    [key({ metaKey: true, altKey: true }), false],
    [{ ...key({ ctrlKey: true }), key: "s" }, false],
    [null, false],
  ];
  for (const [event, want] of cases) assert.equal(Screens.isSaveShortcut(event), want);
});

test("namesProject forgives only the server's trim", () => {
  const cases = [
    ["Home ", "Home", true],
    ["\u00a0Home\u2003", "Home", true],
    ["home", "Home", false],
    ["Café", "CAFÉ", false],
    ["My  Home", "My Home", false],
    ["Cafe\u0301", "Café", true],
    ["Home", "\ufeffHome", false],
    ["\ufeffHome", "\ufeffHome", true],
    ["", "   ", false],
    ["   ", "   ", false],
  ];
  for (const [typed, name, want] of cases) {
    assert.equal(Screens.namesProject(typed, name), want, JSON.stringify([typed, name]));
  }
});

test("offlineBannerText and appVersionLabel", () => {
  assert.deepEqual(Screens.offlineBannerText("vault.example.com", "09:41"), {
    lead: "Cannot reach vault.example.com.",
    rest: " Showing your vault as of 09:41. Nothing you change can be saved until it answers.",
  });
  assert.deepEqual(Screens.offlineBannerText("the server", null), {
    lead: "Cannot reach the server.",
    rest: " Nothing you change can be saved until it answers.",
  });
  const versions = [
    [" 0.10.0 ", "Version 0.10.0"],
    ["", null],
    ["  ", null],
    [null, null],
    [10, null],
  ];
  for (const [v, want] of versions) assert.equal(Screens.appVersionLabel(v), want);
});

test("crashFrames keeps code locations only, never the message", () => {
  const chromium = [
    "TypeError: cannot read secret from https://zorvic.localhost/app.js:99:1",
    "    at renderDetail (https://zorvic.localhost/app.js:1200:17)",
    "    at https://zorvic.localhost/screens.js:42:3",
    "    at <anonymous>",
  ].join("\n");
  assert.deepEqual(Screens.crashFrames(chromium), ["app.js:1200", "screens.js:42"]);

  const webkit = ["renderDetail@zorvic://localhost/app.js:1200:17", "@zorvic://localhost/fields.js:7", "global code"].join("\n");
  assert.deepEqual(Screens.crashFrames(webkit), ["app.js:1200", "fields.js:7"]);

  const forty = Array.from({ length: 40 }, (_, i) => `    at f${i} (https://h/app.js:${i + 1}:2)`).join("\n");
  const frames = Screens.crashFrames("Error: x\n" + forty);
  assert.equal(frames.length, 32);
  assert.equal(frames[31], "app.js:32");

  for (const stack of [undefined, null, 5, "", "just a message"]) assert.deepEqual(Screens.crashFrames(stack), []);
});

test("the exported object is frozen and carries the constants", () => {
  assert.ok(Object.isFrozen(Screens));
  assert.equal(Screens.UNFILED_TITLE, "Unfiled");
  assert.equal(Screens.SHARED_TITLE, "Shared with me");
  assert.equal(Screens.MINE_TITLE, "Mine");
  assert.deepEqual([...Screens.VIEW_KINDS], ["all", "shared", "invites", "project"]);
  assert.deepEqual([...Screens.OUR_INVITE_CODES], [
    "fingerprint_required",
    "key_changed",
    "crypto",
    "not_looked_up",
    "retype_outstanding",
  ]);
});

test("nameComparer orders names with case and accents ignored, whatever the collator", () => {
  const names = ["émile school", "Zeta bank", "Bob VPN", "apple id", "Bob mail", "Éclair", "zebra"];
  const want = ["apple id", "Bob mail", "Bob VPN", "Éclair", "émile school", "zebra", "Zeta bank"];
  const codePoint = { compare: (a, b) => (a < b ? -1 : a > b ? 1 : 0) };
  const cases = [
    ["a locale-aware collator", new Intl.Collator("en", { sensitivity: "base" })],
    ["a collator that sorts by code point", codePoint],
    ["a POSIX collator", new Intl.Collator("en-US-u-va-posix", { sensitivity: "base" })],
    ["no collator", null],
  ];
  for (const [label, collator] of cases) {
    const order = Screens.nameComparer(collator);
    assert.deepEqual(names.slice().sort(order), want, label);
    assert.equal(order("Bob", "bob"), 0, label);
    assert.equal(order("Émile", "emile"), 0, label);
  }
});
