#!/usr/bin/env python3
"""Counts how often texts occur in the memory of a process and of every
process below it (the program's web and network processes).

    count_in_memory.py [--where] PID TEXT [TEXT...]

Prints one line per process and text: "<pid> <name> <index> <count>", where
<index> is the text's position among the TEXT arguments, from 0 (the texts
are secrets and are never printed), and <count> how often the text occurs in
the process's memory, as one-byte characters (UTF-8; JavaScriptCore keeps
Latin-1 text so) and as UTF-16 (its other string form) together. A process
that ends while it is read counts what was read of it. With --where, every
occurrence is named as well: "where <pid> <index> <form> <mapping> <size>MiB
+<offset>" (the mapping's size in whole MiB, the offset in it) and the bytes
around it.

Read through /proc/PID/mem (same user, or root) are the mappings that can hold
what the program made: every readable mapping that is writable, or that is
not a file (the heap, anonymous memory, stacks, shared memory of the engine's
messages, memory the engine made read-only), of which some part is in memory.
Left out: files mapped read-only (program code and the read-only data of
libraries, fonts, locales: they hold what their files hold), and every 2 MiB
block of a mapping no page of which is in memory or swapped out, after
/proc/PID/pagemap (the engine reserves tens of gigabytes it never touches)."""
import os
import sys

CHUNK = 16 << 20


def descendants(root):
    """`root` and every process below it, parents first."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The name may hold spaces and parentheses: the fields after it count
        # from the last ")".
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(entry))
    found, queue = [], [root]
    while queue:
        pid = queue.pop(0)
        found.append(pid)
        queue.extend(sorted(children.get(pid, [])))
    return found


def is_read_only_file(perms, path):
    if "w" in perms or not path.startswith("/"):
        return False
    # Shared memory and files deleted while mapped are memory, not a file.
    return not (path.startswith(("/memfd:", "/dev/shm/", "/SYSV")) or path.endswith("(deleted)"))


def regions(pid):
    """(start, end, name) of each mapping to read."""
    region = None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            fields = line.split(maxsplit=5)
            if "-" in fields[0] and ":" not in fields[0]:
                start, end = (int(x, 16) for x in fields[0].split("-"))
                perms = fields[1]
                path = fields[5].strip() if len(fields) > 5 else ""
                wanted = (perms[0] == "r" and path not in ("[vvar]", "[vsyscall]", "[vvar_vclock]")
                          and not is_read_only_file(perms, path))
                region = (start, end, f"{perms}:{path or '[anon]'}") if wanted else None
            elif fields[0] == "Rss:" and region is not None:
                if int(fields[1]) > 0:
                    yield region
                region = None


PAGE = 4096
BLOCK = 2 << 20                  # the unit read when some page of it is in memory
ENTRIES = BLOCK // PAGE * 8      # its entries in /proc/PID/pagemap
NONE_IN_MEMORY = bytes(ENTRIES)


def blocks_in_memory(pagemap, start, end):
    """The runs [from, to) of `BLOCK`s of [start, end) in which some page is in
    memory or swapped out, after /proc/PID/pagemap (a page never touched has
    an entry of zeros). Read in large pieces: the engine's heap reserves tens
    of gigabytes of which it touches a few megabytes."""
    run = None
    at = start
    while at < end:
        stop = min(end, at + 64 * BLOCK)
        pagemap.seek(at // PAGE * 8)
        entries = pagemap.read((stop - at) // PAGE * 8)
        for i in range(0, len(entries), ENTRIES):
            block = at + i // 8 * PAGE
            touched = entries[i:i + ENTRIES] != NONE_IN_MEMORY[:len(entries) - i]
            if touched and run is None:
                run = block
            elif not touched and run is not None:
                yield run, block
                run = None
        at = stop
    if run is not None:
        yield run, end


def scan(pid, needles, where):
    counts = [0] * len(needles)
    longest = max((len(f) for forms in needles for f in forms), default=1)
    try:
        mem = open(f"/proc/{pid}/mem", "rb", 0)
        pagemap = open(f"/proc/{pid}/pagemap", "rb", 0)
        mappings = list(regions(pid))
    except (ProcessLookupError, FileNotFoundError):
        return counts
    with mem, pagemap:
        for start, end, name in mappings:
            try:
                runs = list(blocks_in_memory(pagemap, start, end))
            except OSError:
                runs = [(start, end)]
            for run_start, run_end in runs:
                # In pieces, each overlapping the next by less than a text, so
                # that nothing is missed at a seam.
                at = run_start
                while at < run_end:
                    size = min(CHUNK + longest - 1, end - at)
                    try:
                        mem.seek(at)
                        data = mem.read(size)
                    except (OSError, ValueError, OverflowError, MemoryError):
                        data = b""
                    # A text that begins in the overlap is counted with the next
                    # piece (or not at all when it begins past this run).
                    starts = min(CHUNK, run_end - at, len(data))
                    for i, forms in enumerate(needles):
                        for form_name, form in zip(("utf8", "utf16"), forms):
                            found = data.find(form, 0, starts + len(form) - 1)
                            while found != -1:
                                counts[i] += 1
                                if where:
                                    # What lies around it, the text itself left out.
                                    before = data[max(0, found - 160):found]
                                    after = data[found + len(form):found + len(form) + 48]
                                    print(f"where {pid} {i} {form_name} {name} {(end - start) >> 20}MiB"
                                          f" +{at + found - start:#x}"
                                          f" {before!r} ... {after!r}")
                                found = data.find(form, found + 1, starts + len(form) - 1)
                    at += CHUNK
    return counts


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip().replace(" ", "_") or "?"
    except OSError:
        return "?"


def main():
    args = sys.argv[1:]
    where = bool(args) and args[0] == "--where"
    if where:
        args = args[1:]
    if len(args) < 2 or not args[0].isdigit():
        sys.exit(__doc__)
    needles = [(t.encode("utf-8"), t.encode("utf-16-le")) for t in args[1:]]
    for pid in descendants(int(args[0])):
        name = process_name(pid)
        for i, n in enumerate(scan(pid, needles, where)):
            print(f"{pid} {name} {i} {n}")


if __name__ == "__main__":
    main()
