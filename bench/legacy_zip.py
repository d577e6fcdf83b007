#!/usr/bin/env python3
"""Decoding speed of the shrunk (method 1) and imploded (method 6) members
of the uploads in shared/testdata/legacy-zip, ours against Info-ZIP's unzip.

    python3 bench/legacy_zip.py [--folder DIR] [--build DIR] [--bytes N]

Each member is expanded REPEAT times (REPEAT = N bytes / its size, 20,000
at most; N is 20,000,000 by default), best of 5 runs:
  - ours: in one process, zip_decode_bench (built here in --build, default
    build-release, a Release build), each expansion checked by its CRC;
  - unzip: `unzip -p` of an archive holding the member REPEAT times, its
    output to /dev/null; unzip checks each CRC too, and starts once.
Prints a markdown table of MB/s (10^6 bytes of output a second)."""
import argparse
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
repo = os.path.dirname(here)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--folder", default=os.environ.get("LUMBRA_LEGACY_ZIPS"))
    ap.add_argument("--build", default=os.path.join(repo, "build-release"))
    ap.add_argument("--bytes", type=int, default=20_000_000)
    args = ap.parse_args()
    folder = args.folder
    if not folder:
        for d in (os.path.join(repo, "..", "shared", "testdata", "legacy-zip"),
                  os.path.join(repo, "..", "..", "shared", "testdata", "legacy-zip")):
            if os.path.isfile(os.path.join(d, "tnport03.zip")):
                folder = d
                break
    if not folder:
        sys.exit("no shared/testdata/legacy-zip folder (--folder or LUMBRA_LEGACY_ZIPS)")
    if not os.path.isdir(args.build):
        subprocess.run(["cmake", "-S", repo, "-B", args.build, "-DCMAKE_BUILD_TYPE=Release"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build, "--target", "zip_decode_bench", "-j8"],
                   check=True, stdout=subprocess.DEVNULL)
    bench = os.path.join(args.build, "zip_decode_bench")

    print("| archive | member | method | bytes | repeat | ours MB/s | unzip MB/s | ours/unzip |")
    print("|---|---|---|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as scratch:
        for zip_name in sorted(os.listdir(folder)):
            if not zip_name.lower().endswith(".zip"):
                continue
            path = os.path.join(folder, zip_name)
            listing = subprocess.run([bench, "list", path], check=True, capture_output=True, text=True).stdout
            for line in listing.splitlines():
                method, flags, size, name = line.split(" ", 3)
                method, flags, size = int(method), int(flags), int(size)
                if method not in (1, 6) or size == 0:
                    continue
                repeat = max(1, min(20_000, args.bytes // size))
                ours = float(subprocess.run([bench, "time", path, name, str(repeat)], check=True,
                                            capture_output=True, text=True).stdout)
                many = os.path.join(scratch, "many.zip")
                subprocess.run([bench, "repeat", path, name, str(repeat), many], check=True)
                best = None
                for _ in range(5):
                    start = time.perf_counter()
                    subprocess.run(["unzip", "-p", many], stdout=subprocess.DEVNULL, check=True)
                    took = time.perf_counter() - start
                    best = took if best is None else min(best, took)
                kind = "shrink" if method == 1 else "implode %dK %d trees" % (8 if flags & 2 else 4, 3 if flags & 4 else 2)
                total = size * repeat / 1e6
                print(f"| {zip_name} | {name} | {kind} | {size} | {repeat} | {total / ours:.1f} | "
                      f"{total / best:.1f} | {best / ours:.2f} |")


if __name__ == "__main__":
    main()
