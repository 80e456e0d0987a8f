"""Measures a program's processes under the current X display (see bench-window)."""
import os
import subprocess
import sys
import tempfile
import time


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


# The kinds of process a WebKitGTK program runs, by the name the kernel gives
# them (at most 15 characters); anything else (the sandbox's bwrap) is "other".
KINDS = {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}


def pss_by_kind(pid):
    """PSS of the program's processes in KiB: {kind: {"Pss", "Pss_Anon", "Pss_File"}}, the launched one "ui"."""
    kinds = {}
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                comm = f.read().strip()
            with open(f"/proc/{p}/smaps_rollup") as f:
                lines = f.read().splitlines()
        except OSError:
            continue
        kind = "ui" if p == pid else KINDS.get(comm, "other")
        row = kinds.setdefault(kind, {"Pss": 0, "Pss_Anon": 0, "Pss_File": 0})
        for line in lines:
            key = line.split(":")[0]
            if key in row:
                row[key] += int(line.split()[1])
    return kinds


def total(kinds):
    return sum(row["Pss"] for row in kinds.values())


def mapped(pid):
    """True once a viewable top-level window carries the process's _NET_WM_PID."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                         capture_output=True, text=True)
    return out.returncode == 0 and out.stdout.strip() != ""


SETTLE = float(os.environ.get("SETTLE", "3"))


def measure(argv, env):
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    map_time = None
    while time.monotonic() - start < SETTLE:
        if map_time is None and mapped(proc.pid):
            map_time = time.monotonic() - start
        time.sleep(0.01)
    while map_time is None and time.monotonic() - start < 20:
        if mapped(proc.pid):
            map_time = time.monotonic() - start
        time.sleep(0.01)
    pss = pss_by_kind(proc.pid)
    helpers = descendants(proc.pid)
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    # The web processes leave after the program: the next round starts only
    # once they have gone, or the pages it shares with them would lower its PSS.
    deadline = time.monotonic() + 10
    while any(os.path.exists(f"/proc/{p}") for p in helpers) and time.monotonic() < deadline:
        time.sleep(0.05)
    return pss, map_time


def main():
    build = sys.argv[1]
    rounds = 3
    rows = {"zorvic": [], "bare": []}
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), NO_COLOR="1")
        for _ in range(rounds):
            rows["zorvic"].append(measure([os.path.join(build, "desktop", "zorvic-desktop")], env))
            rows["bare"].append(measure([os.path.join(build, "desktop", "zorvic-bench-bare-webkit"), "30"], env))

    def median(values):
        values = sorted(v for v in values if v is not None)
        return values[len(values) // 2] if values else float("nan")

    z_pss = median([total(r[0]) for r in rows["zorvic"]])
    b_pss = median([total(r[0]) for r in rows["bare"]])
    z_map, b_map = median([r[1] for r in rows["zorvic"]]), median([r[1] for r in rows["bare"]])
    print(f"window PSS after {SETTLE:g} s: zorvic {z_pss / 1024:.1f} MiB, bare WebKitGTK {b_pss / 1024:.1f} MiB, "
          f"ratio {z_pss / b_pss:.2f}")
    print(f"launch to mapped window: zorvic {z_map * 1000:.0f} ms, bare WebKitGTK {b_map * 1000:.0f} ms, "
          f"ratio {z_map / b_map:.2f}")
    # Where the weight is: each kind of process (median over the rounds), its
    # anonymous and file-backed parts. A figure taken before a program's web
    # process had started weighs its start-up, not the window: it is named.
    for name, runs in rows.items():
        parts = []
        for kind in ("ui", "web", "network", "other"):
            present = [r[0][kind] for r in runs if kind in r[0]]
            if not present:
                continue
            pss, anon, file = (median([row[k] for row in present]) / 1024 for k in ("Pss", "Pss_Anon", "Pss_File"))
            parts.append(f"{kind} {pss:.1f} (anon {anon:.1f}, file {file:.1f})")
        missing = sum(1 for r in runs if "web" not in r[0])
        note = f"; no web process yet in {missing} of {len(runs)} rounds" if missing else ""
        print(f"  {name} MiB: " + ", ".join(parts) + note)


if __name__ == "__main__":
    main()
