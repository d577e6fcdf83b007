"""Small uploads that claim or unpack to far more than they hold, for the
tests and the benches of the bound on the work one upload may cost. Each is
written here, field by field, from the formats' published layouts, so that
even one that unpacks to hundreds of gibibytes is made in a moment.

    python3 bombs.py KIND OUT [ARGUMENT]

KIND is one of:

    7z-zeros MIB      a solid 7z (BZip2) whose FILE_ID.DIZ follows MIB
                      mebibytes of zeros in the same block
    7z-zeros-late MIB the same with FILE_ID.DIZ in a block of its own after
                      the block of zeros: nothing before it is decoded
    7z-lzma-zeros MIB the same packed with LZMA, for a bound within reach
    7z-link-zeros MIB a symbolic link after MIB mebibytes of zeros in a
                      block, FILE_ID.DIZ in a block of its own after it
    7z-claims CODER   a 7z whose one block, FILE_ID.DIZ first, is said to
                      need 4 GiB: CODER lzma, lzma2 or ppmd
    7z-header-claims  a 7z whose packed header says its LZMA needs 4 GiB
    7z-repack FILE    FILE (a 7z made by 7-Zip with an unpacked header) with
                      every LZMA2 coder's dictionary said to be 4 GiB
    rar-solid MIB     a solid RAR whose FILE_ID.DIZ follows MIB mebibytes
                      of a stored member
    rar5              a RAR 5 of a stored FILE_ID.DIZ
    rar5-claims       the same, its dictionary said to be 4 GiB
    rar5-solid MIB    a solid RAR 5 whose FILE_ID.DIZ follows MIB mebibytes
                      of a stored member
    zip-lzma          a ZIP whose FILE_ID.DIZ is packed with LZMA (method 14)
    zip-lzma-claims   the same with its LZMA said to need 4 GiB
    lzh-claims-4g     an LHA whose stored FILE_ID.DIZ says it is 4 GiB
"""
import bz2
import struct
import sys
import zlib

DIZ = b"A hostile upload\r\nwith a second line\r\n"
BLOCK_MAGIC = 0x314159265359
END_MAGIC = 0x177245385090


# ---- BZip2, block by block ------------------------------------------------

def bits_of(data):
    return bin(int.from_bytes(data, "big"))[2:].zfill(8 * len(data))


def bz2_blocks(data):
    """The blocks of bz2.compress(data) as strings of bits, each with its CRC."""
    bits = bits_of(bz2.compress(data, 9))[32:]
    block, end = format(BLOCK_MAGIC, "048b"), format(END_MAGIC, "048b")
    starts = []
    at = bits.find(block)
    while at >= 0:
        starts.append(at)
        at = bits.find(block, at + 48)
    stop = bits.rfind(end)
    blocks = []
    for i, start in enumerate(starts):
        piece = bits[start:starts[i + 1] if i + 1 < len(starts) else stop]
        blocks.append((piece, int(piece[48:80], 2)))
    return blocks


def bz2_stream(blocks):
    crc = 0
    for _, block_crc in blocks:
        crc = (((crc << 1) | (crc >> 31)) & 0xFFFFFFFF) ^ block_crc
    bits = "".join(b for b, _ in blocks) + format(END_MAGIC, "048b") + format(crc, "032b")
    bits += "0" * (-len(bits) % 8)
    return b"BZh9" + int(bits, 2).to_bytes(len(bits) // 8, "big")


def zeros_then(size, tail):
    """BZip2 of size zero bytes and then tail, made of one block repeated."""
    full = bz2_blocks(b"\0" * (96 << 20))[0]
    per_block = len(bz2.decompress(bz2_stream([full])))
    count = size // per_block
    return bz2_stream([full] * count + bz2_blocks(b"\0" * (size - count * per_block) + tail))


# ---- 7z -------------------------------------------------------------------

def number(v):
    """A 7z NUMBER: a first byte whose leading ones count the bytes after it."""
    for extra in range(8):
        if v < 1 << (7 * (extra + 1)):
            high = v >> (8 * extra)
            first = (0xFF << (8 - extra)) & 0xFF | high
            return bytes([first]) + (v & ((1 << (8 * extra)) - 1)).to_bytes(extra, "little")
    return b"\xff" + v.to_bytes(8, "little")


def names_property(names):
    text = b"".join(n.encode("utf-16-le") + b"\0\0" for n in names)
    return b"\x11" + number(len(text) + 1) + b"\0" + text


def coder(method, props=b""):
    flags = len(method) | (0x20 if props else 0)
    return bytes([flags]) + method + (number(len(props)) + props if props else b"")


def seven_zip(pack, folders, files, attributes=None):
    """A 7z of the packed bytes pack, folders as (coder bytes, unpack size,
    [sizes of its files]), and files as names: each folder's files in turn;
    with attributes, one for each file."""
    head = b"\x06" + number(0) + number(len(folders))
    head += b"\x09" + b"".join(number(len(p)) for p in pack) + b"\x00"
    head += b"\x07\x0b" + number(len(folders)) + b"\x00"
    for coder_bytes, _, _ in folders:
        head += b"\x01" + coder_bytes
    head += b"\x0c" + b"".join(number(size) for _, size, _ in folders) + b"\x00"
    head += b"\x08\x0d" + b"".join(number(len(sizes)) for _, _, sizes in folders)
    head += b"\x09" + b"".join(number(s) for _, _, sizes in folders for s in sizes[:-1]) + b"\x00"
    props = names_property(files)
    if attributes:
        values = b"".join(struct.pack("<I", a) for a in attributes)
        props += b"\x15" + number(len(values) + 2) + b"\x01\x00" + values
    header = b"\x01\x04" + head + b"\x00\x05" + number(len(files)) + props + b"\x00\x00"
    return signature(b"".join(pack), header)


def signature(packed, header):
    start = struct.pack("<QQI", len(packed), len(header), zlib.crc32(header))
    return b"7z\xbc\xaf\x27\x1c\x00\x04" + struct.pack("<I", zlib.crc32(start)) + start + packed + header


LZMA2, LZMA, PPMD, BZIP2 = b"\x21", b"\x03\x01\x01", b"\x03\x04\x01", b"\x04\x02\x02"


def zeros_7z(mib, late):
    size = mib << 20
    if late:
        return seven_zip([zeros_then(size, b""), bz2.compress(DIZ)],
                         [(coder(BZIP2), size, [size]), (coder(BZIP2), len(DIZ), [len(DIZ)])],
                         ["ZEROS.BIN", "FILE_ID.DIZ"])
    return seven_zip([zeros_then(size, DIZ)], [(coder(BZIP2), size + len(DIZ), [size, len(DIZ)])],
                     ["ZEROS.BIN", "FILE_ID.DIZ"])


def link_zeros_7z(mib):
    """A symbolic link after mib MiB of zeros in a block, FILE_ID.DIZ in a
    block of its own after it: a reader takes a link's target as it passes
    it."""
    size = mib << 20
    target = b"FILE_ID.DIZ"
    archive_file, link = 0x20, 0x8000 | 0x20 | (0o120777 << 16)
    return seven_zip([zeros_then(size, target), bz2.compress(DIZ)],
                     [(coder(BZIP2), size + len(target), [size, len(target)]), (coder(BZIP2), len(DIZ), [len(DIZ)])],
                     ["ZEROS.BIN", "LINK", "FILE_ID.DIZ"], [archive_file, link, archive_file])


def lzma_zeros_7z(mib):
    import lzma
    size = mib << 20
    packed = lzma.compress(b"\0" * size + DIZ, lzma.FORMAT_RAW,
                           filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 20}])
    props = bytes([3 + 9 * (0 + 5 * 2)]) + struct.pack("<I", 1 << 20)
    return seven_zip([packed], [(coder(LZMA, props), size + len(DIZ), [size, len(DIZ)])],
                     ["ZEROS.BIN", "FILE_ID.DIZ"])


def claims_7z(kind):
    import lzma
    data = DIZ + b"\0" * 4096
    if kind == "lzma2":
        packed = lzma.compress(data, lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA2}])
        props = b"\x28"
        method = LZMA2
    elif kind == "lzma":
        packed = lzma.compress(data, lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16}])
        props = bytes([3 + 9 * (0 + 5 * 2)]) + struct.pack("<I", 0xFFFFFFFF)
        method = LZMA
    else:
        # No PPMd encoder at hand: the claim alone is the bomb, the data
        # is never reached.
        packed = b"\0" * 64
        props = bytes([6]) + struct.pack("<I", 0xFFFFFFFF - 36)
        method = PPMD
    return seven_zip([packed], [(coder(method, props), len(data), [len(DIZ), 4096])], ["FILE_ID.DIZ", "ZEROS.BIN"])


def header_claims_7z():
    """A 7z of one stored FILE_ID.DIZ whose header is packed with LZMA said
    to need a 4 GiB dictionary."""
    import lzma
    inner = seven_zip([DIZ], [(coder(b"\x00"), len(DIZ), [len(DIZ)])], ["FILE_ID.DIZ"])
    header = inner[32 + len(DIZ):]
    packed = lzma.compress(header, lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16}])
    props = bytes([3 + 9 * (0 + 5 * 2)]) + struct.pack("<I", 0xFFFFFFFF)
    encoded = (b"\x17\x06" + number(len(DIZ)) + number(1) + b"\x09" + number(len(packed)) + b"\x00"
               + b"\x07\x0b" + number(1) + b"\x00\x01" + coder(LZMA, props) + b"\x0c" + number(len(header))
               + b"\x00\x00")
    return signature(DIZ + packed, encoded)


def repack_7z(path):
    """Every LZMA2 coder of an unpacked 7z header said to need 4 GiB."""
    data = bytearray(open(path, "rb").read())
    offset, size = struct.unpack_from("<QQ", data, 12)
    header = bytearray(data[32 + offset:32 + offset + size])
    if header[:1] != b"\x01":
        raise SystemExit("bombs.py: the header is packed (make it with -mhc=off)")
    at = header.find(b"\x21\x01")
    while at >= 0:
        header[at + 2] = 40
        at = header.find(b"\x21\x01", at + 3)
    return signature(bytes(data[32:32 + offset]), bytes(header))


# ---- RAR 4 ----------------------------------------------------------------

def rar_block(head_type, flags, fields):
    body = struct.pack("<BHH", head_type, flags, 2 + 5 + len(fields)) + fields
    return struct.pack("<H", zlib.crc32(body) & 0xFFFF) + body


def rar_solid(mib):
    """A solid RAR (the main header says so) of a stored member of mib
    mebibytes of zeros, then FILE_ID.DIZ."""
    dos_time = (14 << 11) | (7 << 5) | (((1993 - 1980) << 9 | 1 << 5 | 5) << 16)
    out = b"Rar!\x1a\x07\x00" + rar_block(0x73, 0x0008, b"\0" * 6)
    for name, data in (("ZEROS.BIN", b"\0" * (mib << 20)), ("FILE_ID.DIZ", DIZ)):
        fields = struct.pack("<IIBIIBBHI", len(data), len(data), 0, zlib.crc32(data), dos_time, 20, 0x30,
                             len(name), 0x20) + name.encode()
        out += rar_block(0x74, 0x8000, fields) + data
    return out + rar_block(0x7B, 0, b"")


# ---- ZIP and LHA ----------------------------------------------------------

def lzma_zip(claims):
    """FILE_ID.DIZ packed with LZMA (method 14) as PKWARE's note has it:
    LZMA's version, its properties' size and properties, then the raw
    stream with its end mark (flag bit 1); a dictionary of 64 KiB, or one
    said to be 4 GiB."""
    import lzma
    sys.path.insert(0, __file__.rsplit("/", 1)[0])
    from archives import zip_raw
    dictionary = 0xFFFFFFFF if claims else 1 << 16
    props = bytes([3 + 9 * (0 + 5 * 2)]) + struct.pack("<I", dictionary)
    raw = lzma.compress(DIZ, lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16}])
    data = struct.pack("<BBH", 9, 20, len(props)) + props + raw
    return zip_raw("FILE_ID.DIZ", 14, data, len(DIZ), zlib.crc32(DIZ), flags=0x0002)


def lzh_claims():
    sys.path.insert(0, __file__.rsplit("/", 1)[0])
    from archives import lzh_member
    member = bytearray(lzh_member(0, "FILE_ID.DIZ", DIZ))
    # The original size stands after the packed size; the sum covers the header.
    struct.pack_into("<I", member, 2 + 5 + 4, 0xFFFFFFF0)
    member[1] = sum(member[2:2 + member[0]]) & 0xFF
    return bytes(member) + b"\0"


# ---- RAR 5 ----------------------------------------------------------------

def vint(v):
    out = b""
    while True:
        b = v & 0x7F
        v >>= 7
        out += bytes([b | (0x80 if v else 0)])
        if not v:
            return out


def rar5_block(head_type, flags, fields, data_size=None):
    body = vint(head_type) + vint(flags | (0x0002 if data_size is not None else 0))
    if data_size is not None:
        body += vint(data_size)
    body += fields
    sized = vint(len(body)) + body
    return struct.pack("<I", zlib.crc32(sized)) + sized


def rar5(members, dictionary_log=0, solid=False):
    """A RAR 5 archive of stored members, each said to need a dictionary
    of 128 KiB << dictionary_log (15: 4 GiB)."""
    out = b"Rar!\x1a\x07\x01\x00" + rar5_block(1, 0, vint(0x0004 if solid else 0))
    for name, data in members:
        # Stored (method 0), version 0, the dictionary in bits 10-13.
        compression = dictionary_log << 10
        fields = (vint(0x0004) + vint(len(data)) + vint(0x20) + struct.pack("<I", zlib.crc32(data))
                  + vint(compression) + vint(0) + vint(len(name)) + name.encode())
        out += rar5_block(2, 0, fields, len(data)) + data
    return out + rar5_block(5, 0, vint(0))


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    kind, out = argv[1], argv[2]
    arg = argv[3] if len(argv) > 3 else ""
    makers = {
        "7z-zeros": lambda: zeros_7z(int(arg), False),
        "7z-zeros-late": lambda: zeros_7z(int(arg), True),
        "7z-lzma-zeros": lambda: lzma_zeros_7z(int(arg)),
        "7z-link-zeros": lambda: link_zeros_7z(int(arg)),
        "7z-claims": lambda: claims_7z(arg),
        "7z-header-claims": header_claims_7z,
        "7z-repack": lambda: repack_7z(arg),
        "rar-solid": lambda: rar_solid(int(arg)),
        "rar5": lambda: rar5([("FILE_ID.DIZ", DIZ)]),
        "rar5-claims": lambda: rar5([("FILE_ID.DIZ", DIZ)], 15),
        "rar5-solid": lambda: rar5([("ZEROS.BIN", b"\0" * (int(arg) << 20)), ("FILE_ID.DIZ", DIZ)], solid=True),
        "zip-lzma": lambda: lzma_zip(False),
        "zip-lzma-claims": lambda: lzma_zip(True),
        "lzh-claims-4g": lzh_claims,
    }
    if kind not in makers:
        sys.stderr.write("bombs.py: unknown kind %s\n" % kind)
        return 2
    with open(out, "wb") as f:
        f.write(makers[kind]())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
