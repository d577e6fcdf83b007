#!/usr/bin/env python3
"""Decoding speed of the LHA and ARJ methods, ours against the extractors
Debian packages for them (lhasa's lha, arj), on the same members.

    python3 bench/dos_archives.py [--folder DIR] [--build DIR] [--bytes N]

The members: those of the -lh1- uploads in shared/testdata/legacy-archives
(--folder, or LUMBRA_LEGACY_ARCHIVES), and real files of this machine (the
project's README and manual page, the arj program, a C++ source) packed at
bench time by jlha (-lh5-, -lh6-, -lh7-) and arj (methods 1 to 4). Each
member is expanded REPEAT times (REPEAT = N bytes / its size, 20,000 at
most; N is 20,000,000 by default), best of 5 runs:
  - ours: in one process, dos_decode_bench (built here in --build, default
    build-release, a Release build), each expansion checked by its CRC;
  - theirs: `lha t` or `arj t` of an archive holding the member REPEAT
    times, which expands each and checks its CRC, and starts once.
Prints a markdown table of MB/s (10^6 bytes of output a second)."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
repo = os.path.dirname(here)


def best_of_5(command):
    best = None
    for _ in range(5):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
    return best


def archives(scratch, folder):
    """(path, extractor test command) of each archive to time."""
    found = []
    if folder:
        for name in sorted(os.listdir(folder)):
            if name.lower().endswith(".lzh"):
                found.append(os.path.join(folder, name))
    files = os.path.join(scratch, "files")
    os.makedirs(files)
    for source, name in ((os.path.join(repo, "README.md"), "README.MD"),
                         (os.path.join(repo, "man", "lumbra2.1"), "LUMBRA2.1"),
                         ("/usr/bin/arj", "ARJ.BIN"),
                         (os.path.join(repo, "src", "console", "host_read_threads.cpp"), "THREADS.CPP")):
        shutil.copyfile(source, os.path.join(files, name))
    names = sorted(os.listdir(files))
    if shutil.which("jlha"):
        for method in ("5", "6", "7"):
            path = os.path.join(scratch, "made-lh%s.lzh" % method)
            subprocess.run(["jlha", "c2o" + method, path] + names, cwd=files, check=True,
                           stdout=subprocess.DEVNULL, env=dict(os.environ, HOME=scratch))
            found.append(path)
    for method in ("1", "2", "3", "4"):
        path = os.path.join(scratch, "made-m%s.arj" % method)
        subprocess.run(["arj", "a", "-m" + method, "-y", path] + names, cwd=files, check=True,
                       stdout=subprocess.DEVNULL)
        found.append(path)
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--folder", default=os.environ.get("LUMBRA_LEGACY_ARCHIVES"))
    ap.add_argument("--build", default=os.path.join(repo, "build-release"))
    ap.add_argument("--bytes", type=int, default=20_000_000)
    args = ap.parse_args()
    folder = args.folder
    if not folder:
        for d in (os.path.join(repo, "..", "shared", "testdata", "legacy-archives"),
                  os.path.join(repo, "..", "..", "shared", "testdata", "legacy-archives")):
            if os.path.isfile(os.path.join(d, "DISKINFO.LZH")):
                folder = d
                break
    for tool in ("lha", "arj"):
        if not shutil.which(tool):
            sys.exit("no %s to compare with (Debian packages lhasa and arj)" % tool)
    if not os.path.isdir(args.build):
        subprocess.run(["cmake", "-S", repo, "-B", args.build, "-DCMAKE_BUILD_TYPE=Release"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build, "--target", "dos_decode_bench", "-j8"],
                   check=True, stdout=subprocess.DEVNULL)
    bench = os.path.join(args.build, "dos_decode_bench")

    print("| archive | member | method | bytes | repeat | ours MB/s | extractor MB/s | ours/extractor |")
    print("|---|---|---|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as scratch:
        for path in archives(scratch, folder):
            arj = path.lower().endswith(".arj")
            listing = subprocess.run([bench, "list", path], check=True, capture_output=True, text=True).stdout
            for line in listing.splitlines():
                method, size, name = line.split(" ", 2)
                size = int(size)
                if method in ("-lh0-", "-m0") or size < 1000:
                    continue
                repeat = max(1, min(20_000, args.bytes // size))
                ours = float(subprocess.run([bench, "time", path, name, str(repeat)], check=True,
                                            capture_output=True, text=True).stdout)
                many = os.path.join(scratch, "many.arj" if arj else "many.lzh")
                subprocess.run([bench, "repeat", path, name, str(repeat), many], check=True)
                theirs = best_of_5(["arj", "t", "-y", many] if arj else ["lha", "tq", many])
                total = size * repeat / 1e6
                print(f"| {os.path.basename(path)} | {name} | {method} | {size} | {repeat} | "
                      f"{total / ours:.1f} | {total / theirs:.1f} | {theirs / ours:.2f} |", flush=True)


if __name__ == "__main__":
    main()
