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


def pss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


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
    pss = pss_kib(descendants(proc.pid))
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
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

    z_pss, b_pss = median([r[0] for r in rows["zorvic"]]), median([r[0] for r in rows["bare"]])
    z_map, b_map = median([r[1] for r in rows["zorvic"]]), median([r[1] for r in rows["bare"]])
    print(f"window PSS after 3 s: zorvic {z_pss / 1024:.1f} MiB, bare WebKitGTK {b_pss / 1024:.1f} MiB, "
          f"ratio {z_pss / b_pss:.2f}")
    print(f"launch to mapped window: zorvic {z_map * 1000:.0f} ms, bare WebKitGTK {b_map * 1000:.0f} ms, "
          f"ratio {z_map / b_map:.2f}")


if __name__ == "__main__":
    main()
