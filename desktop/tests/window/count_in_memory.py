#!/usr/bin/env python3
"""Counts where texts occur in the memory of running processes.

    count_in_memory.py PID[,PID...] TEXT [TEXT...]

Reads every readable mapping of each process through /proc/PID/mem and prints
one line per text: the text's index (its position on the command line, from
0: the texts themselves are secrets and are never printed) and how often it
occurs, as one-byte characters (UTF-8, as WebKit keeps Latin-1 text) and as
UTF-16 (WebKit's other string form), summed over the processes."""
import sys


def regions(pid):
    """The readable mappings that hold any memory (the engine reserves many
    gigabytes it never touches: those read as zeros and are skipped)."""
    region = None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5 and ":" not in fields[0]:
                start, end = (int(x, 16) for x in fields[0].split("-"))
                path = fields[5] if len(fields) > 5 else ""
                readable = fields[1][0] == "r" and not path.startswith(("[vvar", "[vsyscall"))
                region = (start, end) if readable else None
            elif fields[0] == "Rss:" and region is not None:
                if int(fields[1]) > 0:
                    yield region
                region = None


def count(pids, needles):
    counts = [0] * len(needles)
    longest = max((len(f) for forms in needles for f in forms), default=1)
    chunk = 16 << 20
    for pid in pids:
        with open(f"/proc/{pid}/mem", "rb", 0) as mem:
            for start, end in regions(pid):
                # In pieces, each overlapping the last by less than a text,
                # so that nothing is counted twice or missed at a seam.
                at = start
                while at < end:
                    size = min(chunk + longest - 1, end - at)
                    try:
                        mem.seek(at)
                        data = mem.read(size)
                    except (OSError, ValueError, OverflowError, MemoryError):
                        data = b""
                    for i, forms in enumerate(needles):
                        for form in forms:
                            counts[i] += data.count(form)
                    at += chunk
    return counts


def main():
    pids = [int(p) for p in sys.argv[1].split(",") if p]
    needles = [(t.encode("utf-8"), t.encode("utf-16-le")) for t in sys.argv[2:]]
    for i, n in enumerate(count(pids, needles)):
        print(f"{i} {n}")


if __name__ == "__main__":
    main()
