"""Writes the sample board's uploads: real ZIP archives, each carrying the
FILE_ID.DIZ its author wrote, stored and dated 5 January 1993 so that every
run writes the same bytes. Run from anywhere:

    python3 examples/make-archives.py
"""
import os
import zipfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "area")
WHEN = (1993, 1, 5, 14, 7, 0)

UPLOADS = {
    "games/CHESS.ZIP": [
        ("CHESS.EXE", b"MZ chess program\r\n"),
        ("FILE_ID.DIZ", b"Chess v3.1 - play against the computer\r\n"
                        b"  Three levels, openings book, VGA.\r\n"),
    ],
    "games/TETRIS.ZIP": [
        ("TETRIS.EXE", b"MZ tetris program\r\n"),
        ("FILE_ID.DIZ", b"Tetris clone, falling blocks\r\n"),
    ],
    "games/GOLF.ZIP": [
        ("GOLF.EXE", b"MZ golf program\r\n"),
        ("FILE_ID.DIZ", b"   MINIGOLF 2.0 - eighteen holes of fun\r\n"
                        b"\r\n"
                        b"   Windmills, loops and water traps.\r\n"
                        b"   Shareware, register for more courses.\r\n"
                        b"\x1a"),
    ],
    "games/arcade/PACMAN.ZIP": [
        ("PACMAN.EXE", b"MZ pacman program\r\n"),
        ("FILE_ID.DIZ", b"Eat the dots, flee the ghosts\r\n"),
    ],
    "uploads/NEWFILE.ZIP": [
        ("NEWFILE.TXT", b"A new upload.\r\n"),
        ("FILE_ID.DIZ", b"Something new from a caller\r\n"),
    ],
}


def write(path, members):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, WHEN)
            info.create_system = 0
            info.external_attr = 0x20
            z.writestr(info, data)


for relative, members in UPLOADS.items():
    write(os.path.join(HERE, relative), members)
