#!/usr/bin/env bash
# What one hostile upload costs the run: each bomb of tests/support/bombs.py
# (and the deflate bomb of archives.py, and with 7-Zip a real 7z of 4 GiB of
# zeros whose LZMA2 is said to need a 4 GiB dictionary) listed alone with
# /diz; prints a markdown table of the wall time, the peak resident memory
# (/usr/bin/time -v) and whether it gave a description.
#
#   bash bench/bombs.sh
#   bash bench/bombs.sh --bin OTHER/lumbra2     # e.g. a build from before
#
# Options (environment variables in brackets):
#   --bin PATH       lumbra2 binary                  [LUMBRA2, build/lumbra2]
#   --scratch DIR    where the bombs are kept        [BENCH_DIR, /tmp/lumbra2-bench]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
bin=${LUMBRA2:-$repo/build/lumbra2}
scratch=${BENCH_DIR:-/tmp/lumbra2-bench}

usage() { sed -n '2,13s/^# \{0,1\}//p' "$0"; }
while [ $# -gt 0 ]; do
    case $1 in
        --bin) bin=$2; shift 2 ;;
        --bin=*) bin=${1#*=}; shift ;;
        --scratch) scratch=$2; shift 2 ;;
        --scratch=*) scratch=${1#*=}; shift ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
bombs=$scratch/bombs
mkdir -p "$bombs"
maker="python3 $repo/tests/support/bombs.py"

make_once() { # file command...
    local file=$1; shift
    [ -f "$bombs/$file" ] || { echo "making $file" >&2; "$@"; }
}
make_once zeros.7z $maker 7z-zeros "$bombs/zeros.7z" 262144
make_once small.7z $maker 7z-zeros "$bombs/small.7z" 4096
make_once late.7z $maker 7z-zeros-late "$bombs/late.7z" 262144
make_once edge65.7z $maker 7z-lzma-zeros "$bombs/edge65.7z" 65
for c in lzma lzma2 ppmd; do
    make_once claims-$c.7z $maker 7z-claims "$bombs/claims-$c.7z" $c
done
make_once header.7z $maker 7z-header-claims "$bombs/header.7z"
make_once solid65.rar $maker rar-solid "$bombs/solid65.rar" 65
make_once claims.zip $maker zip-lzma-claims "$bombs/claims.zip"
make_once bomb.zip python3 "$repo/tests/support/archives.py" zip-bomb "$bombs/bomb.zip"
if command -v 7zz >/dev/null && [ ! -f "$bombs/real4g.7z" ]; then
    echo "making real4g.7z with 7-Zip" >&2
    rm -rf "$bombs/m" && mkdir -p "$bombs/m"
    truncate -s 4G "$bombs/m/A.BIN"
    printf 'A hostile upload\r\n' >"$bombs/m/FILE_ID.DIZ"
    (cd "$bombs/m" && 7zz a -bd -bso0 -m0=lzma2 -mx=1 -mhc=off -ms=100g -mqs=off "$bombs/plain4g.7z" A.BIN FILE_ID.DIZ)
    $maker 7z-repack "$bombs/real4g.7z" "$bombs/plain4g.7z"
    rm -rf "$bombs/m" "$bombs/plain4g.7z"
fi

# Lists a folder of the given archives; prints seconds, peak KiB, described.
list() {
    local tree=$scratch/bomb-tree
    rm -rf "$tree" && mkdir -p "$tree/area"
    cp "$@" "$tree/area/"
    printf '/access=1\r\n' >"$tree/area/@access"
    printf 'files: %s\r\n' "$tree/area" >"$tree/static"
    (cd "$tree" && env -i TZ=UTC WAFFLE="$tree/static" /usr/bin/time -f '%e %M' -o "$tree/time" \
        "$bin" /dest="$tree/out.txt" /diz >/dev/null)
    echo "$(cat "$tree/time") $(grep -ac 'hostile' "$tree/out.txt" || true)"
}

echo "| upload | size | seconds | peak RSS KiB | described |"
echo "|---|---:|---:|---:|---|"
row() { # label files...
    local label=$1; shift
    local size
    size=$(stat -c %s "$1")
    read -r secs kib described < <(list "$@")
    echo "| $label | $size | $secs | $kib | $described |"
}
row "7z, DIZ after 256 GiB of zeros in its block (BZip2)" "$bombs/zeros.7z"
fifty=()
for i in $(seq -w 0 49); do cp "$bombs/small.7z" "$bombs/fifty$i.7z"; fifty+=("$bombs/fifty$i.7z"); done
row "a folder of fifty 7z, each DIZ after 4 GiB of zeros" "${fifty[@]}"
rm -f "${fifty[@]}"
row "7z, DIZ in its own block after 256 GiB of zeros" "$bombs/late.7z"
row "7z, DIZ after 65 MiB of zeros (LZMA)" "$bombs/edge65.7z"
[ -f "$bombs/real4g.7z" ] && row "7z by 7-Zip, 4 GiB of zeros, LZMA2 said to need 4 GiB" "$bombs/real4g.7z"
for c in lzma lzma2 ppmd; do
    row "7z, $c said to need 4 GiB" "$bombs/claims-$c.7z"
done
row "7z, its header's LZMA said to need 4 GiB" "$bombs/header.7z"
row "solid RAR, DIZ after 65 MiB" "$bombs/solid65.rar"
row "ZIP, DIZ's LZMA said to need 4 GiB" "$bombs/claims.zip"
row "ZIP, 256 MiB of zeros deflated, no DIZ" "$bombs/bomb.zip"
