#!/usr/bin/env bash
# Writes the seed corpus of diz_fuzz into fuzz/corpus/diz_fuzz/: small
# archives of each kind that carry a FILE_ID.DIZ, and some damaged ones,
# each behind the byte that chooses its kind (0 zip, 1 lha, 2 rar, 3 7z;
# plus 4 for long descriptions). Made by tests/support/archives.py and,
# for 7z, by bsdtar (libarchive-tools), with fixed dates, so a rerun gives
# the same bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
maker=$here/../tests/support/archives.py
out=$here/corpus/diz_fuzz
work=$(mktemp -d "${TMPDIR:-/tmp}/lumbra2-diz-corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

printf '  Utility for DOS v1.2\r\n\r\n  with\ttabs and \001 control\r\n\x1aafter the end\r\n' >"$work/diz"
printf 'x' >"$work/other"

seed() { # name selector-byte archive
    { printf "\\x$2"; cat "$3"; } >"$out/$1"
}
make() { # kind archive
    python3 "$maker" "$1" "$2" OTHER.TXT "$work/other" FILE_ID.DIZ "$work/diz"
}

make zip "$work/a" && seed zip_stored 04 "$work/a"
make zip-deflated "$work/a" && seed zip_deflated 00 "$work/a"
make lzh0 "$work/a" && seed lzh_level0 05 "$work/a"
make lzh1 "$work/a" && seed lzh_level1 01 "$work/a"
make lzh2 "$work/a" && seed lzh_level2 05 "$work/a"
make rar "$work/a" && seed rar_stored 06 "$work/a"
for kind in zip-cd-outside zip-encrypted zip-truncated zip-claims-4g lzh-huge-header lzh-huge-extended \
    rar-claims-4g; do
    python3 "$maker" "$kind" "$work/a"
    case $kind in zip*) sel=04 ;; lzh*) sel=05 ;; rar*) sel=06 ;; esac
    seed "${kind//-/_}" "$sel" "$work/a"
done
mkdir "$work/7z"
cp "$work/diz" "$work/7z/FILE_ID.DIZ"
cp "$work/other" "$work/7z/OTHER.TXT"
touch -d '1993-01-05 14:07:00 UTC' "$work/7z/FILE_ID.DIZ" "$work/7z/OTHER.TXT"
(cd "$work/7z" && bsdtar -cf "$work/a" --format 7zip --options 7zip:compression=store OTHER.TXT FILE_ID.DIZ)
seed seven_zip_stored 07 "$work/a"
(cd "$work/7z" && bsdtar -cf "$work/a" --format 7zip FILE_ID.DIZ)
seed seven_zip_lzma 03 "$work/a"
