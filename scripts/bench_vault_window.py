"""The real window with 5,000 secrets (see bench-window): the desktop program
under the current X display, signed in to a test server that the command
driver filled, driven through its page; each figure beside its reference,
measured in the same run.

(a) Log in, and unlock, to the list drawn, against the native work alone
    through the command driver (the key derivation and `list_secrets`).
(b) Each keystroke of an 8-letter search to its rows drawn, against a plain
    page in the same web view (the same WebKitGTK settings and window) that
    shows the same names as plain rows and filters them by hiding rows.
(c) The web process over cycles of searching, opening rows, revealing and
    copying, and the account sheet: its growth per 1,000 cycles. A hundred
    cycles see the climb between two of the engine's collections; the long
    run of soak_window.py tells growth from garbage.

A figure taken in the page runs from the step (the click, the input) to the
first task after the next animation frame that followed the change, i.e. the
frame that shows it painted.
"""
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

from bench_window import descendants, pss_by_kind

PASSPHRASE = "correct horse battery staple"
EMAIL = "bench@example.com"
COUNT = 5000
PROJECTS = 8
SHARED_EVERY = 20  # every 20th secret is shared with a second account
SEARCH = "site4999"
ROUNDS = 5


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


class Lines:
    """A child process spoken to in lines; its standard output read by a thread."""

    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def next(self, timeout=120):
        line = self.lines.get(timeout=timeout)
        if line is None:
            raise RuntimeError(f"{self.proc.args[0]} ended")
        return line

    def stop(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.terminate()
            self.proc.wait()


class Driver(Lines):
    """zorvic-command-driver --concurrent: commands by id, answers in any order."""

    def __init__(self, build, data_dir, server, env):
        super().__init__([os.path.join(build, "testing", "driver", "zorvic-command-driver"), "--data-dir", data_dir,
                          "--default-server", server, "--concurrent"], env)
        self.server = server
        self.next_id = 0

    def many(self, calls, in_flight=32):
        """Runs (cmd, args) calls, at most in_flight at once; answers their results in order."""
        results = [None] * len(calls)
        waiting = {}
        at = 0
        while at < len(calls) or waiting:
            while at < len(calls) and len(waiting) < in_flight:
                cmd, args = calls[at]
                self.next_id += 1
                waiting[self.next_id] = at
                self.send(json.dumps({"id": self.next_id, "cmd": cmd, "args": args}))
                at += 1
            answer = json.loads(self.next())
            index = waiting.pop(answer["id"])
            if "ok" not in answer:
                raise RuntimeError(f"{calls[index][0]}: {answer}")
            results[index] = answer["ok"]
        return results

    def call(self, cmd, args=None):
        return self.many([(cmd, args or {})])[0]


def secret_form(i, projects):
    words = ["bank", "mail", "shop", "forum", "cloud"]
    project = {"action": "set", "project_id": projects[(i // 2) % len(projects)]} if i % 2 == 0 else {"action": "clear"}
    return {"form": {"name": f"site{i:04d} {words[i % 5]}", "username": f"user{i}@example.com",
                     "password": f"pw-{i}-long-enough", "url": f"https://site{i}.example", "notes": "", "fields": [],
                     "project": project}}


def fill(build, server, env, work):
    """The account with COUNT secrets, half in projects, every SHARED_EVERY-th shared with a second account."""
    start = time.monotonic()
    ann = Driver(build, os.path.join(work, "fill-ann"), server, env)
    bob = Driver(build, os.path.join(work, "fill-bob"), server, env)
    ann.call("register", {"serverUrl": server, "email": EMAIL, "password": PASSPHRASE, "registrationToken": None})
    bob_session = bob.call("register", {"serverUrl": server, "email": "bob@example.com", "password": PASSPHRASE,
                                        "registrationToken": None})
    projects = list(ann.many([("create_project", {"name": f"Project {n}"}) for n in range(PROJECTS)]))
    ids = ann.many([("create_secret", secret_form(i, projects)) for i in range(COUNT)], in_flight=48)
    look = ann.call("lookup_invitee", {"email": "bob@example.com", "fingerprint": bob_session["fingerprint"]})
    ann.many([("invite", {"id": ids[i], "email": "bob@example.com", "message": "", "confirmedPublicKey": look["public_key"],
                          "shareProject": False, "retypedFingerprint": None,
                          "typedFingerprint": bob_session["fingerprint"]}) for i in range(0, COUNT, SHARED_EVERY)])
    ann.stop()
    bob.stop()
    return time.monotonic() - start


def native_log_in(build, server, env, work, round_):
    """The native work alone on a fresh device: log in + list_secrets (seconds, and the secrets listed)."""
    driver = Driver(build, os.path.join(work, f"native-{round_}"), server, env)
    t0 = time.monotonic()
    driver.call("login", {"serverUrl": server, "email": EMAIL, "password": PASSPHRASE})
    listed = driver.call("list_secrets")
    took = time.monotonic() - t0
    return driver, took, len(listed)


def native_unlock(driver):
    """The native work alone: unlock + list_secrets (seconds)."""
    driver.call("lock")
    t0 = time.monotonic()
    driver.call("unlock", {"password": PASSPHRASE})
    driver.call("list_secrets")
    return time.monotonic() - t0


# In the page: resolves with the time from t0 to the frame that shows `done()`
# true painted, checked after every change to the document.
WAIT_DRAWN = (
    "const drawnAfter = (t0, done, root = document.body) => new Promise((resolve, reject) => {"
    " const painted = () => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));"
    " if (done()) { painted(); return; }"
    " const late = setTimeout(() => { seen.disconnect(); reject(new Error('not drawn within 20 s')); }, 20000);"
    " const seen = new MutationObserver(() => { if (done()) { clearTimeout(late); seen.disconnect(); painted(); } });"
    " seen.observe(root, { childList: true, subtree: true, attributes: true, characterData: true }); });"
)
# The list drawn with every secret counted (the rows near its visible part are
# written with it; the rest when they come near).
LIST_SHOWN = ("() => !document.getElementById('app').classList.contains('hidden')"
              " && document.getElementById('span-count').textContent === '" + str(COUNT) + " secrets'"
              " && !!document.querySelector('#list .item')")


class Window(Lines):
    """zorvic-desktop-window-test: each line an async function body run in the page."""

    def __init__(self, build, server, env):
        super().__init__([os.path.join(build, "desktop", "zorvic-desktop-window-test"), "--server", server], env)
        while not self.next().startswith("READY"):
            pass
        self.until("return document.readyState === 'complete' && !!document.getElementById('btn-auth');")

    def run(self, body):
        self.send(body)
        while True:
            try:
                line = self.next(timeout=300)
            except queue.Empty:
                raise RuntimeError(f"the page did not answer within 300 s (script: {body[:200]})") from None
            if line.startswith("RESULT "):
                return json.loads(line[len("RESULT "):])
            if line.startswith("ERROR "):
                raise RuntimeError(f"the page script failed: {line} (script: {body[:200]})")

    def until(self, body, seconds=60):
        deadline = time.monotonic() + seconds
        while self.run(body) is not True:
            if time.monotonic() > deadline:
                raise RuntimeError(f"never true: {body}")
            time.sleep(0.1)

    def web_process_kib(self):
        return pss_by_kind(self.proc.pid).get("web", {}).get("Pss", 0)


def page_log_in(window):
    return window.run(
        WAIT_DRAWN + "document.getElementById('email').value = " + json.dumps(EMAIL) + ";"
        " document.getElementById('password').value = " + json.dumps(PASSPHRASE) + ";"
        " const t0 = performance.now(); document.getElementById('btn-auth').click();"
        " return await drawnAfter(t0, " + LIST_SHOWN + ");") / 1000


def page_unlock(window):
    window.run("await window.__zorvicInvoke('lock'); document.getElementById('btn-refresh').click(); return true;")
    window.until("return !document.getElementById('lock-form').hidden"
                 " && document.getElementById('app').classList.contains('hidden');")
    return window.run(
        WAIT_DRAWN + "document.getElementById('lock-password').value = " + json.dumps(PASSPHRASE) + ";"
        " const t0 = performance.now(); document.getElementById('btn-lock-submit').click();"
        " return await drawnAfter(t0, " + LIST_SHOWN + ");") / 1000


def decline_report_question(window):
    window.run("await new Promise((r) => setTimeout(r, 500)); const d = document.getElementById('telemetry-dialog');"
               " if (d && d.open) document.getElementById('btn-telemetry-decline').click(); return true;")


def never_lock_when_idle(window):
    """The vault left open however long the run takes: the page's clicks are not the person's
    activity, so under a loaded machine the idle lock (15 minutes) could take the list away mid-run."""
    window.run("await window.__zorvicInvoke('set_lock_settings',"
               " { settings: { idle_timeout_secs: null, lock_on_blur: false } }); return true;")


# Types the search a letter at a time: each letter's time to its rows drawn
# (ms). `rows` answers the rows on show, `expected(q)` what the letter must
# leave on show, checked once drawn.
def typing(window, field, rows, count_of, root="document.body"):
    return window.run(
        WAIT_DRAWN + "const field = " + field + "; const rows = " + rows + "; const root = " + root + ";"
        " const counts = " + count_of + "; const times = [];"
        " field.value = ''; field.dispatchEvent(new Event('input', { bubbles: true }));"
        " await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));"
        " for (let n = 1; n <= " + json.dumps(SEARCH) + ".length; n++) {"
        "  const q = " + json.dumps(SEARCH) + ".slice(0, n); const want = counts(q);"
        "  const t0 = performance.now(); field.value = q; field.dispatchEvent(new Event('input', { bubbles: true }));"
        "  times.push(await drawnAfter(t0, () => rows() === want, root));"
        "  await new Promise((r) => setTimeout(r, 50)); }"
        " field.value = ''; field.dispatchEvent(new Event('input', { bubbles: true })); return times;")


# The rows on show in the vault list, as the list counts them when it shows
# them, and how many each prefix must leave.
APP_ROWS = ("() => { const t = document.getElementById('span-count').textContent;"
            " return t.endsWith(' match') ? parseInt(t, 10) : -1; }")


def names_expected():
    words = ["bank", "mail", "shop", "forum", "cloud"]
    names = [f"site{i:04d} {words[i % 5]}" for i in range(COUNT)]
    return names


def counts_function(names, with_details):
    """A page function: the number of secrets a search text leaves on show (names, usernames, addresses)."""
    keys = []
    for i, name in enumerate(names):
        keys.append("\n".join([name, f"user{i}@example.com", f"https://site{i}.example"]) if with_details else name)
    return "((keys) => (q) => keys.filter((k) => k.includes(q)).length)(" + json.dumps(keys) + ")"


# The reference page: the same names as plain rows in the same web view, in a
# shadow root (out of reach of the vault's styles) on a layer over the whole
# window, filtered by hiding rows. It and the vault take turns, a round each,
# so that both see the same machine: while one is measured the other is not
# rendered (display: none).
REFERENCE_PAGE = (
    "const host = document.createElement('div'); host.id = 'bench-reference';"
    " host.style.cssText = 'position: fixed; inset: 0; overflow: auto; background: white; z-index: 2147483647; display: none';"
    " const root = host.attachShadow({ mode: 'open' }); root.innerHTML = '<input id=q><div id=rows></div>';"
    " document.body.append(host); const names = NAMES; const box = root.getElementById('rows');"
    " const made = names.map((name) => { const row = document.createElement('div'); row.textContent = name; return row; });"
    " box.append(...made);"
    " root.getElementById('q').addEventListener('input', (event) => {"
    "  const q = event.target.value.trim().toLowerCase();"
    "  for (let i = 0; i < made.length; i++) made[i].hidden = !names[i].includes(q); });"
    " window.__rows = made; return true;"
)
SHOW_REFERENCE = ("document.getElementById('app').style.display = 'none';"
                  " document.getElementById('bench-reference').style.display = 'block';"
                  " await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))); return true;")
SHOW_VAULT = ("document.getElementById('bench-reference').style.display = 'none';"
              " document.getElementById('app').style.display = '';"
              " await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))); return true;")


def web_process_cycles(window, cycles):
    """Cycles of the person's use; the web process's PSS (KiB) every 25 cycles, with the cycle counts."""
    body = (
        "const pause = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));"
        " const until = async (f) => { for (let i = 0; i < 400 && !f(); i++) await new Promise((r) => setTimeout(r, 5)); };"
        " const filter = document.getElementById('filter');"
        " for (let n = 0; n < 25; n++) {"
        "  for (const q of ['s', 'si', 'site0', 'site01', 'site012', '']) {"
        "   filter.value = q; filter.dispatchEvent(new Event('input', { bubbles: true })); await pause(); }"
        "  const rows = document.querySelectorAll('#list .item'); rows[(n * 7) % 40].click();"
        "  await until(() => document.querySelector('[id^=btn-reveal-]'));"
        "  const reveal = document.querySelector('[id^=btn-reveal-]'); reveal.click();"
        "  await until(() => reveal.getAttribute('aria-pressed') === 'true');"
        "  const copy = document.getElementById('btn-copy-pw'); if (copy) copy.click(); await pause();"
        "  reveal.click(); await pause();"
        "  document.getElementById('btn-account').click(); await pause();"
        "  document.getElementById('btn-account').click(); await pause(); }"
        " return true;"
    )
    samples = []
    for done in range(0, cycles + 1, 25):
        if done:
            window.run(body)
        samples.append((done, settled_kib(window)))
    return samples


def settled_kib(window):
    """The web process's PSS once idle: the least of three readings after a pause, so that a
    garbage collection that has not yet run counts less (the JavaScript heap swings by tens of MiB)."""
    time.sleep(2)
    readings = []
    for _ in range(3):
        readings.append(window.web_process_kib())
        time.sleep(0.5)
    return min(readings)


def growth_per_thousand(samples, skip):
    """Least-squares slope of PSS over the cycles after the first `skip`, in MiB per 1,000 cycles."""
    points = [(c, kib / 1024) for c, kib in samples if c >= skip]
    n = len(points)
    if n < 2:
        return float("nan")
    mx = sum(c for c, _ in points) / n
    my = sum(m for _, m in points) / n
    slope = sum((c - mx) * (m - my) for c, m in points) / sum((c - mx) ** 2 for c, _ in points)
    return slope * 1000


def say(text):
    print(text, file=sys.stderr, flush=True)


def private_env(work):
    """The environment of programs whose home and data live in `work`, with no desktop services."""
    env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_DATA_HOME=os.path.join(work, "data"),
               XDG_CACHE_HOME=os.path.join(work, "cache"), XDG_CONFIG_HOME=os.path.join(work, "config"),
               GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1", NO_COLOR="1")
    os.makedirs(env["HOME"])
    return env


def start_server(build):
    """A vault test server on a free port: the process and its address."""
    server = subprocess.Popen([os.path.join(build, "testing", "server", "zorvic-test-server"), "--port", "0"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return server, server.stdout.readline().split("listening on ")[1].split()[0]


def main():
    build = sys.argv[1]
    cycles = int(os.environ.get("CYCLES", "100"))
    with tempfile.TemporaryDirectory() as work:
        env = private_env(work)
        server, url = start_server(build)
        try:
            filled = fill(build, url, env, work)
            print(f"real window, {COUNT:,} secrets (half in projects, {COUNT // SHARED_EVERY} shared), "
                  f"filled through the command driver in {filled:.1f} s")
            say("log in and unlock, in the window and natively, in turn")
            native, took, listed = native_log_in(build, url, env, work, 0)
            native_login = [took]
            window = Window(build, url, env)
            try:
                login = [page_log_in(window)]
                decline_report_question(window)
                never_lock_when_idle(window)
                native_unlocks, unlock = [], []
                for _ in range(ROUNDS):
                    native_unlocks.append(native_unlock(native))
                    unlock.append(page_unlock(window))
                native.stop()
                say("typing in the window and in the reference page, a round each in turn")
                window.run(REFERENCE_PAGE.replace("NAMES", json.dumps(names_expected())))
                app_counts = counts_function(names_expected(), True)
                ref_counts = counts_function(names_expected(), False)
                app_typing, ref_typing = [], []
                for _ in range(ROUNDS):
                    app_typing.append(typing(window, "document.getElementById('filter')", APP_ROWS, app_counts))
                    window.run(SHOW_REFERENCE)
                    ref_typing.append(typing(window, "document.getElementById('bench-reference').shadowRoot.getElementById('q')",
                                             "() => window.__rows.filter((r) => !r.hidden).length", ref_counts,
                                             "document.getElementById('bench-reference').shadowRoot"))
                    window.run(SHOW_VAULT)
                window.run("document.getElementById('bench-reference').remove(); window.__rows = null; return true;")
                say("cycles of use")
                samples = web_process_cycles(window, cycles) if cycles > 0 else []
            finally:
                window.stop()
            # Two more sign-ins, each a fresh program on a fresh device.
            for r in range(2):
                more, took, _ = native_log_in(build, url, env, work, r + 1)
                more.stop()
                native_login.append(took)
                env_r = dict(env, XDG_DATA_HOME=os.path.join(work, f"data-{r}"))
                again = Window(build, url, env_r)
                try:
                    login.append(page_log_in(again))
                finally:
                    again.stop()
        finally:
            server.terminate()
            server.wait()

    ms = lambda s: s * 1000  # noqa: E731
    print(f"  native list_secrets answered {listed} secrets")
    for label, page, native in (("log in", login, native_login), ("unlock", unlock, native_unlocks)):
        print(f"(a) {label} to the list drawn: window median {ms(median(page)):.0f} ms, native work alone "
              f"(derive + list_secrets) median {ms(median(native)):.0f} ms, ratio {median(page) / median(native):.2f} "
              f"(goal 1.5; window {', '.join(f'{ms(x):.0f}' for x in page)} ms)")
    app_keys = [t for run in app_typing for t in run]
    ref_keys = [t for run in ref_typing for t in run]
    per_letter = lambda runs: ", ".join(f"{median([run[i] for run in runs]):.1f}" for i in range(len(SEARCH)))  # noqa: E731
    print(f"(b) search keystroke to its rows drawn, {len(SEARCH)} letters x {ROUNDS}: window median "
          f"{median(app_keys):.1f} ms, reference page median {median(ref_keys):.1f} ms, "
          f"ratio {median(app_keys) / median(ref_keys):.2f} (goal 1.0; two frames at 60 Hz: 33.3 ms)")
    print(f"    per letter of \"{SEARCH}\" (medians, ms): window {per_letter(app_typing)}; reference {per_letter(ref_typing)}")
    if samples:
        skip = min(50, cycles // 4)
        print(f"(c) web process over {cycles} cycles (search, open a row, reveal, copy, account sheet): PSS "
              + ", ".join(f"{c}: {kib / 1024:.1f}" for c, kib in samples[:: max(1, len(samples) // 7)]) + " MiB; "
              f"growth after the first {skip} cycles {growth_per_thousand(samples, skip):.1f} MiB per 1,000 cycles"
              " (a short run: the engine collects in its own time, tens of MiB at once; (d) runs long)")


if __name__ == "__main__":
    main()
