"""Long use of the real window (see bench-window): the desktop program under the
current X display, signed in to a test server with 200 secrets, driven
through its page for SOAK_CYCLES cycles (500 by default) of what a person
does most: type a search a letter at a time and clear it, open a row, reveal its password, copy it,
hide it, open and close the account sheet. Every SAMPLE cycles it reads the
web process's memory (/proc/PID/smaps_rollup: RSS, PSS and its anonymous
part) once the page is idle (the least of three readings a second apart), and the number of elements in the document;
then once more after the page has made a few hundred MiB of short-lived
garbage, which makes the engine collect (whatever is garbage is then gone,
whatever the page still holds is not). Prints the growth per 1,000 cycles
after the first 100, fitted by least squares, of each, and the range the
readings kept to.

The engine collects the page's garbage when it sees fit: between two
collections the web process climbs by tens of MiB and falls back, so a run of
a hundred cycles or so sees a slope that is no growth.

Then (SOAK_UNLOCKS, 20 by default; 0 leaves it out) the desktop process
itself across lock and unlock cycles with SOAK_UNLOCK_SECRETS secrets (50,000
by default; filled through the command driver): after each unlock, once the
list is drawn with every secret counted, the RSS and the anonymous memory of
the desktop process (the least of three readings a second apart). Prints
every reading, and the growth per unlock after the first two fitted by least
squares. Each unlock of 50,000 secrets lists about 40 MB from the server and
opens every secret: a process that keeps what one unlock freed climbs by
tens of MiB per unlock.
"""
import json
import os
import sys
import tempfile
import time

from bench_vault_window import Driver, Window, decline_report_question, never_lock_when_idle, private_env, start_server
from bench_window import descendants

PASSPHRASE = "correct horse battery staple"
EMAIL = "soak@example.com"

# One cycle, run SAMPLE times in one script (each cycle a different row).
CYCLES_BODY = (
    "const pause = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));"
    " const until = async (f) => { for (let i = 0; i < 400 && !f(); i++) await new Promise((r) => setTimeout(r, 5)); return f(); };"
    " const filter = document.getElementById('filter');"
    " for (let n = FIRST; n < FIRST + SAMPLE; n++) {"
    "  for (const q of ['s', 'si', 'sit', 'site', 'site0', 'site00', '']) {"
    "   filter.value = q; filter.dispatchEvent(new Event('input', { bubbles: true })); await pause(); }"
    "  const rows = document.querySelectorAll('#list .item'); const row = rows[(n * 7) % rows.length]; row.click();"
    "  if (!await until(() => document.getElementById('detail-title') && document.getElementById('detail-title').textContent === row.dataset.name"
    "      && document.getElementById('btn-reveal-pw'))) throw new Error('the row did not open: ' + row.dataset.name);"
    "  const reveal = document.getElementById('btn-reveal-pw'); reveal.click();"
    "  if (!await until(() => reveal.getAttribute('aria-pressed') === 'true')) throw new Error('not revealed');"
    "  document.getElementById('btn-copy-pw').click(); await pause();"
    "  reveal.click(); await until(() => reveal.getAttribute('aria-pressed') === 'false');"
    "  document.getElementById('btn-account').click(); await pause();"
    "  document.getElementById('btn-account').click(); await pause(); }"
    " return true;"
)

# Some hundreds of MiB of short-lived objects: the engine collects on the way.
GARBAGE = (
    "for (let round = 0; round < 40; round++) {"
    " let keep = []; for (let i = 0; i < 20000; i++) keep.push({ i, s: 'x'.repeat(64) + i, a: new Array(16).fill(i) });"
    " keep = null; await new Promise((r) => setTimeout(r, 10)); }"
    " return true;"
)

ELEMENTS = "return document.getElementsByTagName('*').length;"


def fill(build, url, env, work, email, count):
    """An account with `count` secrets, made through the command driver (seconds)."""
    start = time.monotonic()
    filler = Driver(build, os.path.join(work, "fill-" + email), url, env)
    filler.call("register", {"serverUrl": url, "email": email, "password": PASSPHRASE, "registrationToken": None})
    step = 5000
    for first in range(0, count, step):
        filler.many([("create_secret", {"form": {
            "name": f"site{i:05d}", "username": f"user{i}@example.com", "password": f"pw-{i}-long-enough",
            "url": f"https://site{i}.example", "notes": "", "fields": [], "project": {"action": "clear"}}})
            for i in range(first, min(count, first + step))], in_flight=48)
    filler.stop()
    return time.monotonic() - start


def web_process(pid):
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                if f.read().strip() == "WebKitWebProces":
                    return p
        except OSError:
            continue
    raise RuntimeError("no web process")


def memory_kib(pid):
    """RSS, PSS and anonymous PSS of one process, in KiB."""
    row = {"Rss": 0, "Pss": 0, "Pss_Anon": 0}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            key = line.split(":")[0]
            if key in row:
                row[key] = int(line.split()[1])
    return row


def idle_reading(web):
    """The least of three readings a second apart (the heap swings while the collector runs)."""
    readings = []
    for _ in range(3):
        time.sleep(1)
        readings.append(memory_kib(web))
    return {key: min(r[key] for r in readings) for key in readings[0]}


def slope_per_thousand(points):
    """Least-squares slope of (cycle, MiB) points, in MiB per 1,000 cycles."""
    n = len(points)
    if n < 2:
        return float("nan")
    mx = sum(c for c, _ in points) / n
    my = sum(m for _, m in points) / n
    den = sum((c - mx) ** 2 for c, _ in points)
    return sum((c - mx) * (m - my) for c, m in points) / den * 1000 if den else float("nan")


SHOWN = ("return !document.getElementById('app').classList.contains('hidden')"
         " && document.getElementById('span-count').textContent === 'COUNT secrets'"
         " && !!document.querySelector('#list .item');")


def unlock_cycles(build, url, env, work, unlocks, count):
    """The desktop process's memory after each of `unlocks` lock and unlock cycles with `count` secrets."""
    email = "unlocks@example.com"
    filled = fill(build, url, env, work, email, count)
    print(f"  {count:,} secrets filled through the command driver in {filled:.0f} s", flush=True)
    shown = SHOWN.replace("COUNT", str(count))
    window = Window(build, url, env)
    rows = []
    started = time.monotonic()
    try:
        window.run("document.getElementById('email').value = " + json.dumps(email) + ";"
                   " document.getElementById('password').value = " + json.dumps(PASSPHRASE) + ";"
                   " document.getElementById('btn-auth').click(); return true;")
        window.until(shown, seconds=300)
        decline_report_question(window)
        never_lock_when_idle(window)
        desktop = window.proc.pid
        for n in range(1, unlocks + 1):
            window.run("await window.__zorvicInvoke('lock'); document.getElementById('btn-refresh').click(); return true;")
            window.until("return !document.getElementById('lock-form').hidden"
                         " && document.getElementById('app').classList.contains('hidden');", seconds=120)
            window.run("document.getElementById('lock-password').value = " + json.dumps(PASSPHRASE) + ";"
                       " document.getElementById('btn-lock-submit').click(); return true;")
            window.until(shown, seconds=300)
            reading = idle_reading(desktop)
            rows.append((n, reading))
            print(f"  unlock {n:3d}: desktop process RSS {reading['Rss'] / 1024:6.1f} MiB"
                  f" (anonymous {reading['Pss_Anon'] / 1024:6.1f} MiB)", flush=True)
    finally:
        window.stop()
    took = time.monotonic() - started
    after = [r for r in rows if r[0] > 2] or rows
    print(f"(e) the desktop process over {unlocks} lock and unlock cycles with {count:,} secrets, {took:.0f} s:"
          " RSS " + " ".join(f"{r[1]['Rss'] / 1024:.0f}" for r in rows) + " MiB")
    for key, name in (("Rss", "RSS"), ("Pss_Anon", "anonymous")):
        values = [r[1][key] / 1024 for r in after]
        per_unlock = slope_per_thousand([(r[0], v) for r, v in zip(after, values)]) / 1000
        print(f"    {name}: growth per unlock after the first two {per_unlock:+.1f} MiB"
              f" ({min(values):.0f} to {max(values):.0f} MiB)")


def main():
    build = sys.argv[1]
    cycles = int(os.environ.get("SOAK_CYCLES", "500"))
    unlocks = int(os.environ.get("SOAK_UNLOCKS", "20"))
    unlock_secrets = int(os.environ.get("SOAK_UNLOCK_SECRETS", "50000"))
    if cycles > 0:
        use_cycles(build, cycles)
    if unlocks > 0:
        with tempfile.TemporaryDirectory() as work:
            env = private_env(work)
            server, url = start_server(build)
            try:
                unlock_cycles(build, url, env, work, unlocks, unlock_secrets)
            finally:
                server.terminate()
                server.wait()


def use_cycles(build, cycles):
    sample = 25
    warmup = min(100, cycles // 5 // sample * sample)
    secrets = 200
    with tempfile.TemporaryDirectory() as work:
        env = private_env(work)
        server, url = start_server(build)
        try:
            filler = Driver(build, os.path.join(work, "fill"), url, env)
            filler.call("register", {"serverUrl": url, "email": EMAIL, "password": PASSPHRASE, "registrationToken": None})
            filler.many([("create_secret", {"form": {
                "name": f"site{i:04d}", "username": f"user{i}@example.com", "password": f"pw-{i}-long-enough",
                "url": f"https://site{i}.example", "notes": "", "fields": [], "project": {"action": "clear"}}})
                for i in range(secrets)])
            filler.stop()
            window = Window(build, url, env)
            try:
                window.run("document.getElementById('email').value = " + json.dumps(EMAIL) + ";"
                           " document.getElementById('password').value = " + json.dumps(PASSPHRASE) + ";"
                           " document.getElementById('btn-auth').click(); return true;")
                window.until("return document.getElementById('span-count').textContent === '" + str(secrets) + " secrets';")
                decline_report_question(window)
                web = web_process(window.proc.pid)
                rows = []
                started = time.monotonic()
                for done in range(0, cycles + 1, sample):
                    if done:
                        window.run(CYCLES_BODY.replace("FIRST", str(done - sample)).replace("SAMPLE", str(sample)))
                    idle = idle_reading(web)
                    elements = window.run(ELEMENTS)
                    window.run(GARBAGE)
                    collected = idle_reading(web)
                    rows.append((done, idle, collected, elements))
                    print(f"  {done:5d} cycles: RSS {idle['Rss'] / 1024:6.1f}, PSS {idle['Pss'] / 1024:6.1f}"
                          f" (anonymous {idle['Pss_Anon'] / 1024:6.1f}) MiB; after collecting: RSS"
                          f" {collected['Rss'] / 1024:6.1f}, PSS {collected['Pss'] / 1024:6.1f} (anonymous"
                          f" {collected['Pss_Anon'] / 1024:6.1f}) MiB; {elements} elements", flush=True)
                took = time.monotonic() - started
            finally:
                window.stop()
        finally:
            server.terminate()
            server.wait()

    after = [r for r in rows if r[0] >= warmup]
    print(f"(d) the web process over {cycles} cycles of use ({secrets} secrets; search typed and cleared, a row"
          f" opened, its password revealed, copied and hidden, the account sheet opened and closed), {took:.0f} s;"
          f" growth per 1,000 cycles after the first {warmup}:")
    for label, index in (("idle", 1), ("after collecting", 2)):
        parts = []
        for key, name in (("Rss", "RSS"), ("Pss", "PSS"), ("Pss_Anon", "anonymous PSS")):
            values = [r[index][key] / 1024 for r in after]
            parts.append(f"{name} {slope_per_thousand([(r[0], v) for r, v in zip(after, values)]):+.1f} MiB"
                         f" ({min(values):.0f} to {max(values):.0f})")
        print(f"    {label}: " + ", ".join(parts))
    print(f"    elements in the document: {rows[0][3]} at the start, {rows[-1][3]} at the end")


if __name__ == "__main__":
    main()
