#!/usr/bin/env python3
"""Decoding speed of the ARC members of the uploads in
shared/testdata/legacy-archives (stored, packed, squeezed, crunched,
squashed), and of those members squashed again by Debian's arc, ours
against nomarch.

    python3 bench/legacy_arc.py [--folder DIR] [--build DIR] [--bytes N]

Each member is expanded REPEAT times (REPEAT = N bytes / its size, 20,000
at most; N is 20,000,000 by default), best of 5 runs:
  - ours: in one process, arc_decode_bench (built here in --build, default
    build-release, a Release build), each expansion checked by its CRC-16;
  - nomarch: `nomarch -p` of an archive holding the member REPEAT times,
    its output to /dev/null; nomarch checks each CRC too, and starts once.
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
METHODS = {1: "stored (old)", 2: "stored", 3: "packed", 4: "squeezed", 5: "crunched, old",
           6: "crunched, old, packed", 7: "crunched, fast hash", 8: "crunched", 9: "squashed"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--folder")
    ap.add_argument("--build", default=os.path.join(repo, "build-release"))
    ap.add_argument("--bytes", type=int, default=20_000_000)
    args = ap.parse_args()
    folder = args.folder
    if not folder:
        for d in (os.path.join(repo, "..", "shared", "testdata", "legacy-archives"),
                  os.path.join(repo, "..", "..", "shared", "testdata", "legacy-archives")):
            if os.path.isfile(os.path.join(d, "LADDER.ARC")):
                folder = d
                break
    if not folder:
        sys.exit("no shared/testdata/legacy-archives folder (--folder)")
    if not os.path.isdir(args.build):
        subprocess.run(["cmake", "-S", repo, "-B", args.build, "-DCMAKE_BUILD_TYPE=Release"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build, "--target", "arc_decode_bench", "-j8"],
                   check=True, stdout=subprocess.DEVNULL)
    bench = os.path.join(args.build, "arc_decode_bench")

    print("| archive | member | method | bytes | repeat | ours MB/s | nomarch MB/s | ours/nomarch |")
    print("|---|---|---|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as scratch:
        archives = [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.upper().endswith(".ARC")]
        # The members of the uploads, extracted and squashed again.
        if shutil.which("arc"):
            members = os.path.join(scratch, "members")
            os.makedirs(members)
            for path in archives:
                subprocess.run(["nomarch", "-U", path], cwd=members, check=True, stdout=subprocess.DEVNULL)
            names = sorted(n for n in os.listdir(members) if os.path.getsize(os.path.join(members, n)) > 4096)
            squashed = os.path.join(scratch, "SQUASHED.ARC")
            subprocess.run(["arc", "aq", squashed] + names, cwd=members, check=True, stdout=subprocess.DEVNULL)
            archives.append(squashed)
        for path in archives:
            listing = subprocess.run([bench, "list", path], check=True, capture_output=True, text=True).stdout
            for line in listing.splitlines():
                method, size, name = line.split(" ", 2)
                method, size = int(method), int(size)
                if size == 0:
                    continue
                repeat = max(1, min(20_000, args.bytes // size))
                ours = float(subprocess.run([bench, "time", path, name, str(repeat)], check=True,
                                            capture_output=True, text=True).stdout)
                many = os.path.join(scratch, "many.arc")
                subprocess.run([bench, "repeat", path, name, str(repeat), many], check=True)
                best = None
                for _ in range(5):
                    start = time.perf_counter()
                    subprocess.run(["nomarch", "-p", many], stdout=subprocess.DEVNULL, check=True)
                    took = time.perf_counter() - start
                    best = took if best is None else min(best, took)
                total = size * repeat / 1e6
                print(f"| {os.path.basename(path)} | {name} | {method} {METHODS.get(method, '?')} | {size} | "
                      f"{repeat} | {total / ours:.1f} | {total / best:.1f} | {best / ours:.2f} |")


if __name__ == "__main__":
    main()
