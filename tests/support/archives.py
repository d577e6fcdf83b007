"""Archives as callers upload them, made byte for byte the same on every run
(every member dated 5 January 1993, 14:07), for the tests and the fuzz
corpus: ZIP (stored or deflated) through zipfile, LHA (levels 0, 1 and 2),
RAR (version 4) and ARC stored, written here from their published layouts,
and damaged or hostile ones of each kind.

    python3 archives.py KIND OUT NAME FILE [NAME FILE ...]

writes an archive of that KIND to OUT with one member per NAME, holding
the bytes of FILE. KIND is zip, zip-deflated, lzh0, lzh1, lzh2, rar or arc, or
one of the hostile kinds below (which take no members):

    zip-bomb          one member that inflates to 256 MiB of zeros, no DIZ
    zip-diz-bomb      FILE_ID.DIZ itself inflates to 256 MiB of text
    zip-claims-4g     FILE_ID.DIZ that declares 4 GiB and holds a line
    zip-cd-outside    a central directory said to begin past the file's end
    zip-many          1,000 members, then FILE_ID.DIZ as the 1,001st
    zip-encrypted     FILE_ID.DIZ marked encrypted
    zip-truncated     a ZIP with a DIZ, cut short before its directory
    lzh-huge-header   a level-2 header that claims 65,535 bytes
    lzh-huge-extended a level-1 header whose extended header claims 65,535
    rar-claims-4g     a stored FILE_ID.DIZ that declares 4 GiB
    arc-claims-4g     a stored FILE_ID.DIZ that declares 4 GiB
    arc-past-the-end  FILE_ID.DIZ whose data is said to run past the file
    arc-full-tree     a squeezed FILE_ID.DIZ whose tree has 257 nodes
    arc-node-loop     a squeezed FILE_ID.DIZ whose tree only loops, 1 MiB of bits
    arc-code-past     a crunched FILE_ID.DIZ with a code past its table
    arc-wrong-crc     a stored FILE_ID.DIZ whose CRC-16 is wrong
    arc-many          1,000 members, then FILE_ID.DIZ as the 1,001st
    arc-truncated     an ARC cut short in FILE_ID.DIZ's header
    arc-runs-bomb     a packed FILE_ID.DIZ of a line and 127 MiB of blanks
"""
import struct
import sys
import zipfile
import zlib

DOS_TIME = (14 << 11) | (7 << 5)
DOS_DATE = ((1993 - 1980) << 9) | (1 << 5) | 5
DATE_TUPLE = (1993, 1, 5, 14, 7, 0)
UNIX_TIME = 726242820


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def zip_bytes(members, method=zipfile.ZIP_STORED):
    import io
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, DATE_TUPLE)
            info.compress_type = method
            info.create_system = 0
            info.external_attr = 0x20
            z.writestr(info, data)
    return out.getvalue()


def lzh_member(level, name, data):
    name = name.encode("latin-1")
    crc = crc16(data)
    if level == 0:
        body = (b"-lh0-" + struct.pack("<IIHHBBB", len(data), len(data), DOS_TIME, DOS_DATE, 0x20, 0, len(name))
                + name + struct.pack("<H", crc))
        return struct.pack("<BB", len(body), sum(body) & 0xFF) + body + data
    if level == 1:
        body = (b"-lh0-" + struct.pack("<IIHHBBB", len(data), len(data), DOS_TIME, DOS_DATE, 0x20, 1, len(name))
                + name + struct.pack("<HBH", crc, ord("M"), 0))
        return struct.pack("<BB", len(body), sum(body) & 0xFF) + body + data
    # Extended headers: the common one (the CRC of the whole header, taken
    # with its own field zero), the name, the end mark.
    ext_common = struct.pack("<HBH", 5, 0, 0)
    ext_name = struct.pack("<HB", 3 + len(name), 1) + name
    ext_end = struct.pack("<H", 0)
    fixed = b"-lh0-" + struct.pack("<IIIBBHB", len(data), len(data), UNIX_TIME, 0x20, 2, crc, ord("U"))
    size = 2 + len(fixed) + len(ext_common) + len(ext_name) + len(ext_end)
    header = bytearray(struct.pack("<H", size) + fixed + ext_common + ext_name + ext_end)
    struct.pack_into("<H", header, 2 + len(fixed) + 3, crc16(bytes(header)))
    return bytes(header) + data


def lzh_bytes(members, level):
    return b"".join(lzh_member(level, n, d) for n, d in members) + b"\0"


def rar_block(head_type, flags, fields):
    body = struct.pack("<BHH", head_type, flags, 2 + 5 + len(fields)) + fields
    return struct.pack("<H", zlib.crc32(body) & 0xFFFF) + body


def rar_bytes(members, declared=None):
    out = b"Rar!\x1a\x07\x00" + rar_block(0x73, 0, b"\0" * 6)
    for name, data in members:
        name = name.encode("latin-1")
        size = len(data) if declared is None else declared
        fields = struct.pack("<IIBIIBBHI", len(data), size & 0xFFFFFFFF, 0, zlib.crc32(data),
                             (DOS_DATE << 16) | DOS_TIME, 20, 0x30, len(name), 0x20) + name
        out += rar_block(0x74, 0x8000, fields) + data
    return out + rar_block(0x7B, 0, b"")


def arc_member(name, data, method=2, size=None, crc=None):
    """An ARC member: its header (the mark, the method, the name in 13
    bytes, the sizes, the date and time, the CRC-16) and its data."""
    size = len(data) if size is None else size
    crc = crc16(data) if crc is None else crc
    return (struct.pack("<BB13sIHHHI", 0x1A, method, name.encode("latin-1"), len(data), DOS_DATE, DOS_TIME, crc,
                        size & 0xFFFFFFFF) + data)


def arc_bytes(members):
    return b"".join(arc_member(n, d) for n, d in members) + b"\x1a\x00"


def deflated_zeros(size, pattern=b"\0"):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = pattern * (1 << 20 // len(pattern))
    parts = []
    left = size
    while left > 0:
        piece = chunk[:left]
        parts.append(c.compress(piece))
        left -= len(piece)
    parts.append(c.flush())
    return b"".join(parts)


def zip_raw(name, method, compressed, size, crc, flags=0):
    """A one-member ZIP written field by field, sizes as given."""
    name = name.encode("latin-1")
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, DOS_TIME, DOS_DATE, crc,
                        len(compressed), size & 0xFFFFFFFF, len(name), 0) + name
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, method, DOS_TIME, DOS_DATE, crc,
                          len(compressed), size & 0xFFFFFFFF, len(name), 0, 0, 0, 0, 0x20, 0) + name
    cd_offset = len(local) + len(compressed)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), cd_offset, 0)
    return local + compressed + central + end


DIZ = b"A hostile upload\r\nwith a second line\r\n"


def hostile(kind):
    if kind == "zip-bomb":
        data = deflated_zeros(256 << 20)
        return zip_raw("ZEROS.BIN", 8, data, 256 << 20, 0)
    if kind == "zip-diz-bomb":
        data = deflated_zeros(256 << 20, b"Text of a bomb\r\n")
        return zip_raw("FILE_ID.DIZ", 8, data, 256 << 20, 0)
    if kind == "zip-claims-4g":
        data = zlib.compress(DIZ, 9)[2:-4]
        return zip_raw("FILE_ID.DIZ", 8, data, 0xFFFFFFFE, zlib.crc32(DIZ))
    if kind == "zip-cd-outside":
        good = bytearray(zip_bytes([("FILE_ID.DIZ", DIZ)]))
        end = len(good) - 22
        struct.pack_into("<I", good, end + 16, len(good) + 1000)
        return bytes(good)
    if kind == "zip-many":
        members = [("M%04d.TXT" % i, b"x") for i in range(1000)] + [("FILE_ID.DIZ", DIZ)]
        return zip_bytes(members)
    if kind == "zip-encrypted":
        return zip_raw("FILE_ID.DIZ", 0, DIZ, len(DIZ), zlib.crc32(DIZ), flags=1)
    if kind == "zip-truncated":
        good = zip_bytes([("FILE_ID.DIZ", DIZ), ("OTHER.TXT", b"y" * 200)])
        return good[:len(good) - 60]
    if kind == "lzh-huge-header":
        member = bytearray(lzh_member(2, "FILE_ID.DIZ", DIZ))
        struct.pack_into("<H", member, 0, 0xFFFF)
        return bytes(member) + b"\0"
    if kind == "lzh-huge-extended":
        member = bytearray(lzh_member(1, "FILE_ID.DIZ", DIZ))
        # The extended header size stands in the last two bytes of the header.
        at = 2 + member[0] - 2
        struct.pack_into("<H", member, at, 0xFFFF)
        member[1] = sum(member[2:2 + member[0]]) & 0xFF
        return bytes(member) + b"\0"
    if kind == "rar-claims-4g":
        return rar_bytes([("FILE_ID.DIZ", DIZ)], declared=0xFFFFFFF0)
    if kind.startswith("arc-"):
        return hostile_arc(kind)
    return None


def hostile_arc(kind):
    end = b"\x1a\x00"
    if kind == "arc-claims-4g":
        return arc_member("FILE_ID.DIZ", DIZ, size=0xFFFFFFF0) + end
    if kind == "arc-past-the-end":
        member = bytearray(arc_member("FILE_ID.DIZ", DIZ))
        struct.pack_into("<I", member, 15, len(DIZ) + 100)
        return bytes(member) + end
    # A squeezed tree: its count of nodes, then each node's two children.
    if kind == "arc-full-tree":
        tree = struct.pack("<H", 257) + struct.pack("<hh", -98, -257) * 257
        return arc_member("FILE_ID.DIZ", tree + b"\x02", method=4, size=1, crc=crc16(b"a")) + end
    if kind == "arc-node-loop":
        tree = struct.pack("<H", 1) + struct.pack("<hh", 0, 0)
        return arc_member("FILE_ID.DIZ", tree + b"\xff" * (1 << 20), method=4, size=100, crc=0) + end
    if kind == "arc-code-past":
        # 12 bits at most; the 9-bit codes of "a" and of 300.
        return arc_member("FILE_ID.DIZ", b"\x0c\x61\x58\x02", method=8, size=3, crc=0) + end
    if kind == "arc-wrong-crc":
        return arc_member("FILE_ID.DIZ", DIZ, crc=crc16(DIZ) ^ 1) + end
    if kind == "arc-many":
        return arc_bytes([("M%04d.TXT" % i, b"x") for i in range(1000)] + [("FILE_ID.DIZ", DIZ)])
    if kind == "arc-truncated":
        good = arc_bytes([("OTHER.TXT", b"y" * 200), ("FILE_ID.DIZ", DIZ)])
        return good[:200 + 29 + 20]
    if kind == "arc-runs-bomb":
        data = b"Text of a bomb " + b"\x90\xff" * (1 << 19)
        return arc_member("FILE_ID.DIZ", data, method=3, size=0xFFFFFFFF, crc=0) + end
    return None


def main(argv):
    if len(argv) < 3 or len(argv) % 2 != 1:
        sys.stderr.write(__doc__)
        return 2
    kind, out = argv[1], argv[2]
    members = []
    for i in range(3, len(argv), 2):
        with open(argv[i + 1], "rb") as f:
            members.append((argv[i], f.read()))
    makers = {
        "zip": lambda: zip_bytes(members),
        "zip-deflated": lambda: zip_bytes(members, zipfile.ZIP_DEFLATED),
        "lzh0": lambda: lzh_bytes(members, 0),
        "lzh1": lambda: lzh_bytes(members, 1),
        "lzh2": lambda: lzh_bytes(members, 2),
        "rar": lambda: rar_bytes(members),
        "arc": lambda: arc_bytes(members),
    }
    data = makers[kind]() if kind in makers else hostile(kind)
    if data is None:
        sys.stderr.write("archives.py: unknown kind %s\n" % kind)
        return 2
    with open(out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
