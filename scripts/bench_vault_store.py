"""`make run`'s vault store: the test server as scripts/run-app starts it
(its store in an SQLite database, a JSON store to read in named beside it),
each figure beside its reference in the same run.

(a) A CSV of IMPORTED rows imported through the command driver: the entries
    saved per second over the last 500 against the first 500. A store that
    costs its size per change slows as it fills; one that costs the change
    keeps its pace (a ratio near 1).
(b) An edit of one secret, answered by a server holding LARGE secrets against
    one holding SMALL: the two servers run side by side and take their edits
    in turns, so that whatever else the machine does falls on both; the ratio
    of the medians. The stores are one account's secrets made through the
    command driver and copied within the database (the server does not read
    their ciphertext), and the edit is the request the client sends (PUT
    /api/secrets/ID with the account's token), timed to its answer.

usage: bench_vault_store.py BUILD_DIR (IMPORTED, LARGE, SMALL, EDITS from the
environment: 5000, 50000, 100, 200 when unset)
"""
import http.client
import json
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

from bench_vault_window import Driver, Lines

PASSPHRASE = "correct horse battery staple"
EMAIL = "bench@example.com"
IMPORTED = int(os.environ.get("IMPORTED", "5000"))
LARGE = int(os.environ.get("LARGE", "50000"))
SMALL = int(os.environ.get("SMALL", "100"))
EDITS = int(os.environ.get("EDITS", "200"))
SPAN = 500  # entries at each end of the import


class Server(Lines):
    """zorvic-test-server as scripts/run-app starts it, on a free port."""

    def __init__(self, build, vault_dir, env):
        super().__init__([os.path.join(build, "testing", "server", "zorvic-test-server"), "--port", "0", "--database",
                          os.path.join(vault_dir, "vault.sqlite3"), "--import-json",
                          os.path.join(vault_dir, "vault.json")], env)
        line = self.next()
        prefix = "zorvic-test-server listening on "
        if not line.startswith(prefix):
            raise RuntimeError(f"the server did not start: {line}")
        self.url = line[len(prefix):]
        self.port = int(self.url.rsplit(":", 1)[1])

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def import_rates(build, env, work):
    """(entries/s over the first SPAN, entries/s over the last SPAN) of an IMPORTED-row CSV import."""
    vault = os.path.join(work, "import-vault")
    os.makedirs(vault)
    server = Server(build, vault, env)
    driver = Driver(build, os.path.join(work, "import-device"), server.url, env)
    try:
        driver.call("register", {"serverUrl": server.url, "email": EMAIL, "password": PASSPHRASE,
                                 "registrationToken": None})
        csv = os.path.join(work, "import.csv")
        with open(csv, "w") as f:
            f.write("name,url,username,password\n")
            for i in range(IMPORTED):
                f.write(f"site{i:05d},https://site{i}.example,user{i}@example.com,pw-{i}-long-enough\n")
        driver.send(json.dumps({"id": "dialog", "driver": "dialog", "answer": csv}))
        if json.loads(driver.next()) != {"id": "dialog", "done": None}:
            raise RuntimeError("the driver did not take the file dialog's answer")
        driver.call("pick_import_file")
        preview = driver.call("prepare_picked_import", {"passphrase": None})
        if preview["to_import"] != IMPORTED:
            raise RuntimeError(f"the preview finds {preview['to_import']} entries to import, not {IMPORTED}")

        # The run, and its progress asked for again as soon as each answer
        # comes: (time, saved) pairs.
        driver.send(json.dumps({"id": "run", "cmd": "run_import",
                                "args": {"token": preview["token"], "includeExisting": False}}))
        seen = []
        ended = None
        asked = 0
        driver.send(json.dumps({"id": f"progress {asked}", "cmd": "import_progress"}))
        while ended is None:
            answer = json.loads(driver.next())
            now = time.monotonic()
            if answer["id"] == "run":
                if "ok" not in answer:
                    raise RuntimeError(f"run_import: {answer}")
                ended = now
                continue
            if answer.get("ok"):
                seen.append((now, answer["ok"]["saved"]))
            asked += 1
            driver.send(json.dumps({"id": f"progress {asked}", "cmd": "import_progress"}))
    finally:
        driver.stop()
        server.stop()
    saved = sqlite3.connect(os.path.join(vault, "vault.sqlite3")).execute("SELECT count(*) FROM secrets").fetchone()[0]
    if saved != IMPORTED:
        raise RuntimeError(f"the database holds {saved} secrets after importing {IMPORTED}")

    def first_at(count):
        return next(t for t, n in seen if n >= count)

    # From the first entry saved: what the run does once before it (the
    # vault's projects read) is no part of the pace.
    return SPAN / (first_at(SPAN + 1) - first_at(1)), SPAN / (ended - first_at(IMPORTED - SPAN))


def made_store(build, env, work, name):
    """A database holding one account and one secret made through the driver: (folder, token, secret id)."""
    vault = os.path.join(work, name)
    os.makedirs(vault)
    server = Server(build, vault, env)
    driver = Driver(build, os.path.join(work, name + "-device"), server.url, env)
    try:
        driver.call("register", {"serverUrl": server.url, "email": EMAIL, "password": PASSPHRASE,
                                 "registrationToken": None})
        secret = driver.call("create_secret", {"form": {
            "name": "bank", "username": "ann@example.com", "password": "a-long-enough-password",
            "url": "https://bank.example", "notes": "", "fields": [], "project": {"action": "clear"}}})
    finally:
        driver.stop()
        server.stop()
    db = sqlite3.connect(os.path.join(vault, "vault.sqlite3"))
    token = db.execute("SELECT id FROM tokens").fetchone()[0]
    db.close()
    return vault, token, secret


def grow(vault, secret, count):
    """Copies the secret within the stopped server's database until it holds `count` secrets."""
    db = sqlite3.connect(os.path.join(vault, "vault.sqlite3"))
    (record,) = db.execute("SELECT record FROM secrets WHERE id = ?", (secret,)).fetchone()
    (settings,) = db.execute("SELECT record FROM settings").fetchone()
    first = json.loads(settings)["next_id"]
    copy = json.loads(record)
    rows = []
    for i in range(count - 1):
        copy["id"] = first + i
        copy["name"] = f"copy {i}"
        rows.append((copy["id"], json.dumps(copy)))
    with db:
        db.executemany("INSERT INTO secrets (id, record) VALUES (?, ?)", rows)
        db.execute("UPDATE settings SET record = json_set(record, '$.next_id', ?)", (first + count,))
    db.close()


def edit_latencies(build, env, work):
    """Median seconds of an edit's answer at SMALL and at LARGE secrets, taken in turns."""
    stores = []
    for count in (SMALL, LARGE):
        vault, token, secret = made_store(build, env, work, f"edit-{count}")
        grow(vault, secret, count)
        stores.append((vault, token, secret, count))
    servers = [Server(build, vault, env) for vault, _, _, _ in stores]
    try:
        links = [http.client.HTTPConnection("127.0.0.1", s.port) for s in servers]
        payloads = []
        for (vault, token, secret, count), link in zip(stores, links):
            link.request("GET", f"/api/secrets/{secret}", headers={"Authorization": f"Bearer {token}"})
            answer = link.getresponse()
            view = json.loads(answer.read())
            if answer.status != 200:
                raise RuntimeError(f"GET /api/secrets/{secret}: {answer.status} {view}")
            payloads.append(view)
        times = [[], []]
        for round_ in range(EDITS):
            for k, ((vault, token, secret, count), link, view) in enumerate(zip(stores, links, payloads)):
                body = json.dumps({"key_version": view["key_version"], "name": f"edit {round_}",
                                   "payload": view["payload"], "project": {"action": "keep"}},
                                  separators=(",", ":"))  # the server reads the client's compact form alone
                t0 = time.monotonic()
                link.request("PUT", f"/api/secrets/{secret}", body=body,
                             headers={"Authorization": f"Bearer {token}", "Content-Type": "application/json"})
                answer = link.getresponse()
                text = answer.read()
                times[k].append(time.monotonic() - t0)
                if answer.status != 204:
                    raise RuntimeError(f"PUT /api/secrets/{secret}: {answer.status} {text!r}")
    finally:
        for s in servers:
            s.stop()
    for vault, _, secret, count in stores:
        db = sqlite3.connect(os.path.join(vault, "vault.sqlite3"))
        held = db.execute("SELECT count(*) FROM secrets").fetchone()[0]
        name = json.loads(db.execute("SELECT record FROM secrets WHERE id = ?", (secret,)).fetchone()[0])["name"]
        db.close()
        if held != count or name != f"edit {EDITS - 1}":
            raise RuntimeError(f"the store of {count} holds {held} secrets, the edited one named {name!r}")
    return statistics.median(times[0]), statistics.median(times[1])


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    env = dict(os.environ)
    with tempfile.TemporaryDirectory(prefix="zorvic-bench-store-") as work:
        env["XDG_DATA_HOME"] = os.path.join(work, "data")
        env["HOME"] = work
        first, last = import_rates(build, env, work)
        print(f"vault store: a {IMPORTED}-row CSV import saves {first:.0f} entries/s over the first {SPAN}, "
              f"{last:.0f} over the last {SPAN}: last/first {last / first:.2f}")
        small, large = edit_latencies(build, env, work)
        print(f"vault store: an edit answers in {small * 1000:.2f} ms (median of {EDITS}) at {SMALL} secrets, "
              f"{large * 1000:.2f} ms at {LARGE}: {LARGE}/{SMALL} {large / small:.2f}")


if __name__ == "__main__":
    main()
