#!/usr/bin/env python3
"""Generate a synthetic Waffle file area for benchmarking lumbra2.

The tree is fully determined by its parameters (folders, files per folder,
depth, seed): the same command always gives the same names, sizes,
descriptions, access lines and modification times.

    python3 bench/gen_area.py --folders 50 --files 20 --depth 3 --seed 1 \
        --out /tmp/area

writes the area into /tmp/area and a host static file /tmp/static holding
"files: /tmp/area". Files are sparse: they get their size by truncation and
hold no data, so a million files cost little more than their inodes.

Only the Python standard library is used, and no subprocess is started.
"""

import argparse
import os
import random
import sys
import time

# Bump when the shape of the generated tree changes, so that cached trees
# made by an older generator are not reused by bench/run.sh.
FORMAT_VERSION = 1

# 1990-01-01 and 2020-12-31 23:59:59 UTC
T_FIRST = 631152000
T_LAST = 1609459199

DOS_PREFIXES = [
    "GAME", "UTIL", "DOC", "PIC", "SND", "SRC", "TXT", "BBS", "NET", "FONT",
    "MOD", "GIF", "DEMO", "ANSI", "DOOR", "WAF", "EDIT", "COMM", "VIR", "DRV",
]
DOS_EXTS = [
    "ZIP", "ZIP", "ZIP", "ARJ", "LZH", "ARC", "TXT", "EXE", "COM", "GIF",
    "DOC", "ZOO", "PAK", "MOD", "BAT", "LST", "",
]
LONG_WORDS = [
    "linux", "kernel", "notes", "patch", "driver", "modem", "fidonet",
    "waffle", "uucp", "mail", "news", "archive", "source", "backup", "games",
    "tetris", "chess", "editor", "manual", "howto", "faq", "readme", "tools",
    "network", "printer", "scanner", "video", "sound", "music", "images",
    "fonts", "utils", "compiler", "library", "docs", "release", "beta",
]
LONG_EXTS = [
    ".tar.gz", ".zip", ".txt", ".tgz", ".lha", ".gz", ".tar.bz2", ".pdf",
    ".html", ".c", ".iso", "",
]
DIR_WORDS_DOS = [
    "GAMES", "UTILS", "DOCS", "PICS", "SOUNDS", "SOURCE", "TEXT", "BBS",
    "NETWORK", "FONTS", "MODS", "DEMOS", "ANSI", "DOORS", "WAFFLE", "EDITORS",
    "COMMS", "VIRUS", "DRIVERS", "OS2", "WINDOWS", "UNIX", "MISC", "NEW",
]
DESC_WORDS = [
    "the", "best", "new", "old", "shareware", "freeware", "version", "for",
    "DOS", "OS/2", "Windows", "Unix", "game", "utility", "viewer", "editor",
    "with", "source", "archive", "of", "files", "fast", "small", "complete",
    "collection", "GIF", "pictures", "text", "documents", "terminal",
    "program", "offline", "mail", "reader", "update", "patch", "fix",
    "registered", "demo", "players", "network", "driver", "Sound Blaster",
    "VGA", "EGA", "modem", "BBS", "door", "install", "tools", "v1.0", "v2.3",
    "3.11", "1993", "(c)", "-", "and", "all", "needed", "support",
]
BANNER_LINES = [
    "Welcome to this file area!",
    "Please upload something in return for what you download.",
    "Files here are checked for viruses before they are posted.",
    "Ask the sysop for anything you cannot find.",
    "All files are shareware unless stated otherwise.",
    "New uploads go into the NEW area first.",
    "------------------------------------------------------------",
    "*** Member-only files are in the areas below. ***",
]

# Access lines, with their weights.
ACCESS_MIX = [
    ("/access=1 /priv=0", 75),
    ("/access=5", 10),
    ("/group=3,7", 10),
    ("/deny", 5),
]


def weighted_choice(rng, items):
    total = sum(w for _, w in items)
    r = rng.randrange(total)
    for value, w in items:
        if r < w:
            return value
        r -= w
    return items[-1][0]


def file_size(rng):
    """0 bytes to a few MB, most of them between a few KB and a few hundred KB."""
    r = rng.random()
    if r < 0.03:
        return 0
    # log-uniform between 100 B and 4 MiB
    return int(100 * (4 * 1024 * 1024 / 100) ** rng.random())


def dos_file_name(rng, j):
    prefix = rng.choice(DOS_PREFIXES)
    digits = 8 - len(prefix)
    num = "%0*d" % (digits, j % (10 ** digits))
    ext = rng.choice(DOS_EXTS)
    return prefix + num + ("." + ext if ext else "")


def long_file_name(rng, j):
    n = rng.randint(1, 4)
    words = [rng.choice(LONG_WORDS) for _ in range(n)]
    sep = rng.choice("-_.")
    return sep.join(words) + sep + str(j) + rng.choice(LONG_EXTS)


def description(rng):
    """Free text of 10 to 44 characters."""
    limit = rng.randint(10, 44)
    text = rng.choice(DESC_WORDS)
    text = text[0].upper() + text[1:]
    while True:
        w = rng.choice(DESC_WORDS)
        if len(text) + 1 + len(w) > limit:
            break
        text += " " + w
    return text[:44]


def dir_name(rng, k, used):
    """A sub-folder name: mostly DOS style in capitals, some long lower case."""
    while True:
        if rng.random() < 0.7:
            base = rng.choice(DIR_WORDS_DOS)
            tail = str(k)
            name = (base[: 8 - len(tail)] + tail) if len(base) + len(tail) > 8 else base + tail
        else:
            name = "-".join(rng.choice(LONG_WORDS) for _ in range(rng.randint(1, 3)))
            name += "-" + str(k)
        if name.lower() not in used:
            used.add(name.lower())
            return name
        k += 1


def desc_line(rng, name, text):
    # The board's own files lists use a padded column; some operators use
    # a single blank or a tab.
    style = rng.random()
    if style < 0.7:
        return "%-13s%s\n" % (name, text) if len(name) < 13 else "%s %s\n" % (name, text)
    if style < 0.9:
        return "%s %s\n" % (name, text)
    return "%s\t%s\n" % (name, text)


def build_tree(rng, folders, depth):
    """Parents of folders 1..folders-1 (folder 0 is the root of the area)."""
    parent = [-1]
    level = [0]
    open_nodes = [0] if depth > 0 else []
    for i in range(1, folders):
        if not open_nodes:
            break
        p = open_nodes[rng.randrange(len(open_nodes))]
        parent.append(p)
        level.append(level[p] + 1)
        if level[p] + 1 < depth:
            open_nodes.append(i)
    return parent, level


def write_text(dfd, name, text, mtime):
    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=dfd)
    try:
        os.write(fd, text.encode("latin-1"))
        os.utime(fd, (mtime, mtime))
    finally:
        os.close(fd)


def generate(args):
    rng = random.Random(args.seed)
    out = os.path.abspath(args.out)
    if os.path.exists(out) and os.listdir(out):
        sys.exit("gen_area: %s exists and is not empty" % out)
    os.makedirs(out, exist_ok=True)

    parent, level = build_tree(rng, args.folders, args.depth)
    n = len(parent)
    children = [[] for _ in range(n)]
    for i in range(1, n):
        children[parent[i]].append(i)

    paths = [out] + [None] * (n - 1)
    names = [""] * n
    access = ["/access=1 /priv=0"] + [None] * (n - 1)
    visible = [True] + [False] * (n - 1)  # for a run with /access=5 /group=3
    dir_times = [0] * n

    # Folder names and access lines, parents before children.
    used_names = [set() for _ in range(n)]
    for i in range(1, n):
        p = parent[i]
        names[i] = dir_name(rng, i, used_names[p])
        paths[i] = os.path.join(paths[p], names[i])
        access[i] = weighted_choice(rng, ACCESS_MIX)
        visible[i] = visible[p] and access[i] != "/deny"

    total_files = 0
    visible_files = 0
    banners = 0
    t0 = time.perf_counter()
    for i in range(n):
        if i:
            os.mkdir(paths[i])
        dfd = os.open(paths[i], os.O_RDONLY | os.O_DIRECTORY)
        try:
            desc = []
            used = set()
            for j in range(args.files):
                while True:
                    if rng.random() < 0.6:
                        fname = dos_file_name(rng, j)
                    else:
                        fname = long_file_name(rng, j)
                    if fname.lower() not in used:
                        break
                    j += args.files
                used.add(fname.lower())
                size = file_size(rng)
                mtime = rng.randint(T_FIRST, T_LAST)
                fd = os.open(fname, os.O_WRONLY | os.O_CREAT | os.O_TRUNC,
                             0o644, dir_fd=dfd)
                try:
                    if size:
                        os.ftruncate(fd, size)
                    os.utime(fd, (mtime, mtime))
                finally:
                    os.close(fd)
                if rng.random() < args.described:
                    r = rng.random()
                    shown = fname.upper() if r < 0.25 else fname.lower() if r < 0.5 else fname
                    desc.append(desc_line(rng, shown, description(rng)))
            total_files += args.files
            if visible[i]:
                visible_files += args.files

            for c in children[i]:
                if rng.random() < 0.5:
                    desc.append(desc_line(rng, names[c], description(rng)))
            rng.shuffle(desc)

            ctime = rng.randint(T_FIRST, T_LAST)
            line = access[i]
            if rng.random() < 0.1:
                line = rng.choice(["Members area ", "Public files ", "Uploads "]) + line
            write_text(dfd, "@access", line + "\n", ctime)
            write_text(dfd, "@files", "".join(desc), ctime)
            if rng.random() < 0.15:
                banners += 1
                k = rng.randint(1, 4)
                write_text(dfd, "@banner",
                           "".join(rng.choice(BANNER_LINES) + "\n" for _ in range(k)),
                           ctime)
            dir_times[i] = rng.randint(T_FIRST, T_LAST)
        finally:
            os.close(dfd)
        if args.verbose and i and i % 1000 == 0:
            print("gen_area: %d/%d folders, %.1f s" % (i, n, time.perf_counter() - t0),
                  file=sys.stderr)

    # Folder times last: creating entries changes a folder's time.
    for i in range(n):
        os.utime(paths[i], (dir_times[i], dir_times[i]))

    static = args.static or os.path.join(os.path.dirname(out), "static")
    with open(static, "w", encoding="latin-1") as f:
        f.write("# host static file written by bench/gen_area.py\n")
        f.write("files: %s\n" % out)

    print("gen_area: %d folders (depth <= %d), %d files (%d in folders listed "
          "with /access=5 /group=3), %d banners, %.1f s; static file %s"
          % (n, max(level), total_files, visible_files, banners,
             time.perf_counter() - t0, static))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--folders", type=int, default=50,
                    help="number of folders, the root of the area included (default 50)")
    ap.add_argument("--files", type=int, default=20,
                    help="files per folder, control files not counted (default 20)")
    ap.add_argument("--depth", type=int, default=3,
                    help="deepest level of folders below the root (default 3)")
    ap.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    ap.add_argument("--described", type=float, default=0.8,
                    help="share of the files that get a line in @files (default 0.8; "
                         "1 gives a description line per file)")
    ap.add_argument("--out", required=True, help="folder to create the area in")
    ap.add_argument("--static", help="host static file to write (default OUT/../static)")
    ap.add_argument("--verbose", action="store_true", help="progress on stderr")
    ap.add_argument("--format-version", action="version",
                    version=str(FORMAT_VERSION))
    args = ap.parse_args()
    if args.folders < 1 or args.files < 0 or args.depth < 0:
        ap.error("--folders must be >= 1, --files and --depth >= 0")
    if not 0 <= args.described <= 1:
        ap.error("--described must be from 0 to 1")
    generate(args)


if __name__ == "__main__":
    main()
