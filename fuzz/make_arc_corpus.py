"""Writes the seed corpora of arc_archive_fuzz and arc_decode_fuzz into
fuzz/corpus/: small archives that Debian's arc makes (stored, packed,
squeezed, crunched, squashed) of text made here, and each of their
members as arc_decode_fuzz takes one (the method's byte, the size, the
data). The dates arc writes change from run to run; nothing else does.

    python3 fuzz/make_arc_corpus.py
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def inputs():
    r = random.Random(1993)
    text = b"".join(b"line %d of the board's upload\r\n" % i for i in range(60))
    runs = b"".join(bytes([65 + r.randrange(5)]) * r.randrange(4, 30) for _ in range(40))
    spread = bytes(min(255, int(r.expovariate(0.05))) for _ in range(1500))
    diz = b"\x1b[1;33mZapper\x1b[0m 2.0 - the door game\r\n  for two players\r\n"
    packed = b"Hello" + b" " * 60 + b"World\x90\x90\r\n"
    return {"FILE_ID.DIZ": diz, "TEXT.TXT": text, "RUNS.TXT": runs, "SPREAD.BIN": spread, "PACKED.TXT": packed}


def members(archive):
    at, out = 0, []
    while at + 2 <= len(archive) and archive[at] == 0x1A and archive[at + 1] != 0:
        method = archive[at + 1]
        size = 25 if method == 1 else 29
        csize = struct.unpack_from("<I", archive, at + 15)[0]
        length = csize if method == 1 else struct.unpack_from("<I", archive, at + 25)[0]
        out.append((method, length, archive[at + size:at + size + csize]))
        at += size + csize
    return out


def main():
    made = {}
    with tempfile.TemporaryDirectory() as work:
        for name, data in inputs().items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        for command in ("a", "as", "aq"):
            for n, name in enumerate(inputs()):
                out = os.path.join(work, "%s%d.arc" % (command, n))
                subprocess.run(["arc", command, out, name], cwd=work, check=True, stdout=subprocess.DEVNULL)
                with open(out, "rb") as f:
                    made["%s_%s" % (command, name.lower().replace(".", "_"))] = f.read()
    archives = os.path.join(HERE, "corpus", "arc_archive_fuzz")
    decoded = os.path.join(HERE, "corpus", "arc_decode_fuzz")
    os.makedirs(archives, exist_ok=True)
    os.makedirs(decoded, exist_ok=True)
    for name, data in sorted(made.items()):
        with open(os.path.join(archives, name), "wb") as f:
            f.write(data)
        for method, length, body in members(data):
            seed = bytes([(method - 1) % 9]) + struct.pack("<H", min(length, 0xFFFF)) + body
            with open(os.path.join(decoded, "%s_m%d" % (name, method)), "wb") as f:
                f.write(seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
