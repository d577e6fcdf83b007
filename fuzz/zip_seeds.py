#!/usr/bin/env python3
"""Seeds for the ZIP fuzz targets from the ZIP files of a folder: every
shrunk member becomes a zip_shrink_fuzz input, every imploded one a
zip_implode_fuzz input, in the layout each target reads, asking for at most
4,096 bytes; and each of those members of at most 4 KiB, its compressed
bytes with their flags, CRC and sizes put under the name FILE_ID.DIZ in a
new one-member ZIP, a zip_archive_fuzz input.

    fuzz/zip_seeds.py ZIP_FOLDER OUT_FOLDER

Writes OUT_FOLDER/zip_shrink_fuzz/, zip_implode_fuzz/ and zip_archive_fuzz/."""
import os
import struct
import sys
import zipfile


def member_bytes(path, info):
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        local = f.read(30)
        name_length, extra_length = struct.unpack("<HH", local[26:30])
        f.seek(info.header_offset + 30 + name_length + extra_length)
        return f.read(info.compress_size)


def one_member_zip(info, data, name=b"FILE_ID.DIZ"):
    fields = struct.pack("<HHHHHIII", 10, info.flag_bits, info.compress_type, 0, 0,
                         info.CRC, len(data), info.file_size)
    local = b"PK\x03\x04" + fields + struct.pack("<HH", len(name), 0) + name
    central = (b"PK\x01\x02" + struct.pack("<H", 10) + fields +
               struct.pack("<HHHHHII", len(name), 0, 0, 0, 0, 0, 0) + name)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, len(central),
                                        len(local) + len(data), 0)
    return local + data + central + end


def main():
    source, out = sys.argv[1], sys.argv[2]
    for target in ("zip_shrink_fuzz", "zip_implode_fuzz", "zip_archive_fuzz"):
        os.makedirs(os.path.join(out, target), exist_ok=True)
    for zip_name in sorted(os.listdir(source)):
        if not zip_name.lower().endswith(".zip"):
            continue
        path = os.path.join(source, zip_name)
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                size = min(info.file_size, 4096)
                data = member_bytes(path, info)
                seed = f"{zip_name}-{info.filename}".replace("/", "_")
                if info.compress_type == 1:
                    head = struct.pack("<H", size)
                    target = "zip_shrink_fuzz"
                elif info.compress_type == 6:
                    head = struct.pack("<BH", info.flag_bits & 0x06, size)
                    target = "zip_implode_fuzz"
                else:
                    continue
                with open(os.path.join(out, target, seed), "wb") as f:
                    f.write(head + data)
                if len(data) <= 4096:
                    with open(os.path.join(out, "zip_archive_fuzz", seed), "wb") as f:
                        f.write(one_member_zip(info, data))


if __name__ == "__main__":
    main()
