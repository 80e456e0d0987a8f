#!/usr/bin/env python3
"""Concurrent vault work on a misbehaving server: the error, time-out and
cancellation paths of the command driver under load.

One account fills its vault with create_secret calls, IN_FLIGHT at once on a
--concurrent driver, with updates, deletes, listings and invitations mixed in,
while the test server injects faults on the vault's routes (delays, drops
before and after the commit, errors 500/503, answers that never come and so
reach the client's time-out) and, mid-flight, the same driver is locked,
unlocked, logged out and logged into another account. Every answer must be an
answer (ok or err); the driver must never die, and it must end cleanly when
its input closes. Its standard error is kept: a sanitized build's report ends
up there.

    scripts/stress_faults.py --driver PATH --server PATH [--rounds N] [--count N]
                             [--seed N] [--slow] [--wrap 'valgrind -q ...'] [--log FILE]

Ends 0 when the driver survived every round, 1 (naming the round and the
driver's last words) otherwise.
"""
import argparse
import json
import os
import queue
import random
import shlex
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

PASSPHRASE = "correct horse battery staple"
IN_FLIGHT = 48


def start_server(path):
    server = subprocess.Popen([path, "--port", "0", "--controls"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return server, server.stdout.readline().split("listening on ")[1].split()[0]


def control(server, method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    rq = urllib.request.Request(server + path, data=data, method=method,
                                headers={"Content-Type": "application/json"} if data else {})
    with urllib.request.urlopen(rq, timeout=30) as answer:
        return answer.read()


class Driver:
    """zorvic-command-driver --concurrent: commands by id, answers in any order."""

    def __init__(self, argv, env, stderr_path):
        self.stderr = open(stderr_path, "w")
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.stderr, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.next_id = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def send(self, cmd, args):
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd, "args": args}) + "\n")
        self.proc.stdin.flush()
        return self.next_id

    def answer(self, timeout):
        line = self.lines.get(timeout=timeout)
        if line is None:
            raise RuntimeError(f"the driver ended (status {self.proc.wait()})")
        return json.loads(line)

    def call(self, cmd, args, timeout):
        sent = self.send(cmd, args)
        while True:
            got = self.answer(timeout)
            if got.get("id") == sent:
                return got

    def stop(self, timeout):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None


def secret_form(i, name_tag=""):
    return {"name": f"site{i:05d}{name_tag}", "username": f"user{i}@example.com", "password": f"pw-{i}-long-enough",
            "url": f"https://site{i}.example", "notes": "n" * (i % 300), "fields": [], "project": {"action": "clear"}}


# Faults on the vault's routes: (weight, fault without its path).
FAULTS = [
    (4, {"delay_ms": 300}),
    (2, {"delay_ms": 2500}),
    (3, {"drop": "before_commit"}),
    (3, {"drop": "after_commit"}),
    (3, {"status": 500, "body": "{\"error\":\"injected\",\"code\":\"injected\"}"}),
    (3, {"status": 503, "body": "{\"error\":\"injected\",\"code\":\"injected\"}"}),
    (1, {"status": 503, "body": "<html>not json</html>"}),
    (1, {"never_answer": True}),
]
ROUTES = [("POST", "/api/secrets"), ("PUT", "/api/secrets/*"), ("DELETE", "/api/secrets/*"), ("GET", "/api/secrets"),
          ("GET", "/api/secrets/keys"), ("POST", "/api/secrets/*/invites"), ("POST", "/api/login"),
          ("POST", "/api/logout"), ("GET", "/api/users/lookup")]


def inject_faults(server, rng, slow):
    control(server, "DELETE", "/_test/faults")
    for _ in range(rng.randint(4, 10)):
        fault = dict(rng.choices([f for _, f in FAULTS], weights=[w for w, _ in FAULTS])[0])
        if fault.get("never_answer") and not slow:
            fault = {"delay_ms": 1500}
        method, path = rng.choice(ROUTES)
        fault.update({"path": path, "method": method, "skip": rng.randint(0, 4), "times": rng.randint(5, 60)})
        control(server, "POST", "/_test/faults", fault)


def one_round(drv, server, rng, accounts, count, slow, answer_timeout, verbose):
    """Runs `count` creates with interruptions; answers the tally of answers by command and outcome."""
    inject_faults(server, rng, slow)
    tally = {}
    examples = {}
    waiting = {}
    ids = []
    made = 0
    interruptions = ["lock", "unlock", "logout", "login_other", "login_own", "list_secrets", "update", "delete",
                     "invite", "faults"]
    while made < count or waiting:
        while made < count and len(waiting) < IN_FLIGHT:
            if rng.random() < 0.025:
                what = rng.choice(interruptions)
                cmd, args = "list_secrets", {}
                if what == "lock":
                    cmd, args = "lock", {}
                elif what == "unlock":
                    cmd, args = "unlock", {"password": PASSPHRASE}
                elif what == "logout":
                    cmd, args = "logout", {}
                elif what in ("login_other", "login_own"):
                    who = accounts[1] if what == "login_other" else accounts[0]
                    cmd, args = "login", {"serverUrl": server, "email": who["email"], "password": PASSPHRASE}
                elif what == "update" and ids:
                    cmd, args = "update_secret", {"id": rng.choice(ids), "form": secret_form(rng.randint(0, 99999), "u")}
                elif what == "delete" and ids:
                    cmd, args = "delete_secret", {"id": ids.pop(rng.randrange(len(ids)))}
                elif what == "invite" and ids:
                    other = accounts[1]
                    cmd, args = "invite", {"id": rng.choice(ids), "email": other["email"], "message": "",
                                           "confirmedPublicKey": other["public_key"], "shareProject": False,
                                           "retypedFingerprint": None, "typedFingerprint": other["fingerprint"]}
                elif what == "faults":
                    inject_faults(server, rng, slow)
                    continue
                waiting[drv.send(cmd, args)] = cmd
            else:
                waiting[drv.send("create_secret", {"form": secret_form(made)})] = "create_secret"
                made += 1
        got = drv.answer(answer_timeout)
        cmd = waiting.pop(got["id"])
        if "ok" in got:
            outcome = "ok"
            if cmd == "create_secret" and isinstance(got["ok"], dict) and "id" in got["ok"]:
                ids.append(got["ok"]["id"])
            elif cmd == "create_secret" and isinstance(got["ok"], int):
                ids.append(got["ok"])
        elif "err" in got:
            err = got["err"]
            outcome = "err:" + (err.get("code", "?") if isinstance(err, dict) else str(err)[:40])
            if outcome not in examples:
                examples[outcome] = err
        else:
            raise RuntimeError(f"an answer that is neither ok nor err: {got}")
        key = f"{cmd} {outcome}"
        tally[key] = tally.get(key, 0) + 1
    # Back to a signed-in, unlocked state on the account of the round.
    control(server, "DELETE", "/_test/faults")
    drv.call("login", {"serverUrl": server, "email": accounts[0]["email"], "password": PASSPHRASE}, answer_timeout)
    if verbose:
        for outcome, err in sorted(examples.items()):
            print(f"  {outcome}: {json.dumps(err)[:300]}", flush=True)
    return tally


def teardown_round(opts, env, work, r, rng):
    """The driver's input ends while IN_FLIGHT creates wait for answers that never come: the driver gives up
    waiting after --answer-timeout and ends with every transfer still running. Answers the driver's status."""
    server, url = start_server(opts.server)
    log = os.path.join(work, f"teardown-{r}.txt")
    try:
        argv = shlex.split(opts.wrap) + [opts.driver, "--data-dir", os.path.join(work, f"t{r}"), "--default-server",
                                          url, "--concurrent", "--answer-timeout", "300"]
        drv = Driver(argv, env, log)
        got = drv.call("register", {"serverUrl": url, "email": "ann@example.com", "password": PASSPHRASE,
                                    "registrationToken": None}, 600)
        if "ok" not in got:
            raise RuntimeError(f"register: {got}")
        control(url, "DELETE", "/_test/requests")
        control(url, "POST", "/_test/faults", {"path": "/api/secrets", "method": "POST", "never_answer": True,
                                               "skip": rng.randint(0, 8)})
        control(url, "POST", "/_test/faults", {"path": "/api/secrets", "method": "GET", "never_answer": True})
        for i in range(IN_FLIGHT):
            if i % 12 == 5:
                drv.send("list_secrets", {})
            else:
                drv.send("create_secret", {"form": secret_form(i)})
        # The transfers are running once the server has them all.
        deadline = time.monotonic() + 600
        while True:
            logged = json.loads(control(url, "GET", "/_test/requests"))
            if sum(1 for e in logged if e["path"].startswith("/api/secrets")) >= IN_FLIGHT:
                break
            if drv.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the requests never reached the server")
            time.sleep(0.05)
        rc = drv.stop(timeout=600)
    finally:
        server.terminate()
        server.wait()
    with open(log, errors="replace") as f:
        said = f.read()
    return rc, said


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--driver", required=True)
    ap.add_argument("--server", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--count", type=int, default=300, help="creates per round")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--slow", action="store_true", help="also answers that never come (each waits out the time-out)")
    ap.add_argument("--wrap", default="", help="a command the driver runs under (valgrind ...)")
    ap.add_argument("--log", default=None, help="where the driver's standard error goes")
    ap.add_argument("--env", action="append", default=[], help="NAME=VALUE for the driver (MALLOC_CHECK_=3 ...)")
    ap.add_argument("--verbose", action="store_true", help="one error of each kind, per round")
    ap.add_argument("--teardown", action="store_true",
                    help="instead: end the driver's input with every transfer still running, --rounds times")
    opts = ap.parse_args()
    rng = random.Random(opts.seed)
    answer_timeout = 600 if opts.wrap else 120
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_DATA_HOME=os.path.join(work, "data"),
                   XDG_CACHE_HOME=os.path.join(work, "cache"), XDG_CONFIG_HOME=os.path.join(work, "config"),
                   NO_COLOR="1")
        os.makedirs(env["HOME"])
        for pair in opts.env:
            name, _, value = pair.partition("=")
            env[name] = value
        if opts.teardown:
            failed = 0
            for r in range(opts.rounds):
                try:
                    rc, said = teardown_round(opts, env, work, r, rng)
                except Exception as e:  # the driver died or hung: say where
                    rc = f"failed: {e!r}"
                    with open(os.path.join(work, f"teardown-{r}.txt"), errors="replace") as f:
                        said = f.read()
                bad = rc != 0 or "ERROR" in said or "runtime error" in said
                print(f"teardown {r + 1}: status {rc}", flush=True)
                if bad:
                    failed += 1
                    print("--- driver standard error (start) ---\n" + said[:8000], flush=True)
            return 1 if failed else 0
        server, url = start_server(opts.server)
        log = opts.log or os.path.join(work, "driver-stderr.txt")
        status = 0
        try:
            argv = shlex.split(opts.wrap) + [opts.driver, "--data-dir", os.path.join(work, "d"), "--default-server",
                                              url, "--concurrent"]
            drv = Driver(argv, env, log)
            accounts = []
            for email in ("ann@example.com", "bob@example.com"):
                got = drv.call("register", {"serverUrl": url, "email": email, "password": PASSPHRASE,
                                            "registrationToken": None}, answer_timeout)
                session = got["ok"]
                accounts.append({"email": email, "fingerprint": session["fingerprint"]})
            got = drv.call("lookup_invitee", {"email": accounts[1]["email"], "fingerprint": accounts[1]["fingerprint"]},
                           answer_timeout)
            accounts[1]["public_key"] = got["ok"]["public_key"]
            drv.call("login", {"serverUrl": url, "email": accounts[0]["email"], "password": PASSPHRASE}, answer_timeout)
            for r in range(opts.rounds):
                t0 = time.monotonic()
                tally = one_round(drv, url, rng, accounts, opts.count, opts.slow, answer_timeout, opts.verbose)
                print(f"round {r + 1}: {time.monotonic() - t0:.1f}s {json.dumps(tally, sort_keys=True)}", flush=True)
            rc = drv.stop(timeout=120)
            if rc != 0:
                print(f"the driver ended with status {rc}", flush=True)
                status = 1
        except Exception as e:  # the driver died or hung: say where
            print(f"FAILED: {e!r}", flush=True)
            status = 1
            try:
                drv.proc.kill()
            except Exception:
                pass
        finally:
            server.terminate()
            server.wait()
        with open(log, errors="replace") as f:
            tail = f.read()[-6000:]
        if status or "ERROR" in tail or "runtime error" in tail:
            print("--- driver standard error (end) ---\n" + tail, flush=True)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
