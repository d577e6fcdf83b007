#!/usr/bin/env bash
# The cost of /diz on uploads of the early 1990s: two trees of ZIP uploads
# (50 a folder), none described in its folder's @files, each carrying a
# FILE_ID.DIZ: in one tree shrunk or imploded (the compressed bytes of the
# shrunk FILE_ID.DIZ of tnport03.zip, of the imploded READ.ME of
# sweep162.zip, 4 KiB window and two trees, and of the imploded ZIP221.NEW
# of zip221.zip, 8 KiB window and three trees, in turn), in the other the
# same texts deflated. Times lumbra2 /diz on each, runs interleaved; prints
# a markdown table on standard output, progress on standard error.
#
#   bash bench/legacy_diz_tree.sh                  # 10,000 archives a tree
#   bash bench/legacy_diz_tree.sh --archives 2000 --runs 3
#
# Options (environment variables in brackets):
#   --bin PATH       lumbra2 binary                  [LUMBRA2, build/lumbra2]
#   --archives N     ZIP files in each tree           [ARCHIVES, 10000]
#   --runs N         timed pairs                      [RUNS, 9]
#   --scratch DIR    where the trees are kept         [BENCH_DIR, /tmp/lumbra2-bench]
#   --uploads DIR    shared/testdata/legacy-zip       [LUMBRA_LEGACY_ZIPS, beside the tree]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

bin=${LUMBRA2:-$repo/build/lumbra2}
archives=${ARCHIVES:-10000}
runs=${RUNS:-9}
scratch=${BENCH_DIR:-/tmp/lumbra2-bench}
uploads=${LUMBRA_LEGACY_ZIPS:-}

usage() { sed -n '2,19s/^# \{0,1\}//p' "$0"; }

while [ $# -gt 0 ]; do
    case $1 in
        --bin) bin=$2; shift 2 ;;
        --bin=*) bin=${1#*=}; shift ;;
        --archives) archives=$2; shift 2 ;;
        --archives=*) archives=${1#*=}; shift ;;
        --runs) runs=$2; shift 2 ;;
        --runs=*) runs=${1#*=}; shift ;;
        --scratch) scratch=$2; shift 2 ;;
        --scratch=*) scratch=${1#*=}; shift ;;
        --uploads) uploads=$2; shift 2 ;;
        --uploads=*) uploads=${1#*=}; shift ;;
        -h|--help) usage; exit 0 ;;
        *) echo "legacy_diz_tree.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    esac
done

. "$here/common.sh"

if [ -z "$uploads" ]; then
    for d in "$repo/../shared/testdata/legacy-zip" "$repo/../../shared/testdata/legacy-zip"; do
        [ -f "$d/tnport03.zip" ] && uploads=$(cd "$d" && pwd) && break
    done
fi
[ -n "$uploads" ] && [ -f "$uploads/tnport03.zip" ] || die "no shared/testdata/legacy-zip (give --uploads DIR)"
check_bin
command -v unzip >/dev/null || die "unzip is needed (it gives the texts to deflate)"
[[ $archives =~ ^[1-9][0-9]*$ && $runs =~ ^[1-9][0-9]*$ ]] || die "--archives and --runs need positive numbers"
use_scratch
dir=$scratch/legacy-diz-a$archives
if [ ! -e "$dir/complete" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    log "generating two trees of $archives archives in $dir ..."
    python3 - "$dir" "$archives" "$uploads" <<'PY'
import io, os, struct, subprocess, sys, zipfile, zlib
base, count, uploads = sys.argv[1], int(sys.argv[2]), sys.argv[3]
when = (1994, 6, 1, 12, 0, 0)

def raw_member(zip_name, member):
    path = os.path.join(uploads, zip_name)
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(member)
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        local = f.read(30)
        n, m = struct.unpack("<HH", local[26:30])
        f.seek(info.header_offset + 30 + n + m)
        data = f.read(info.compress_size)
    text = subprocess.run(["unzip", "-p", path, member], check=True, capture_output=True).stdout
    return info, data, text

sources = [raw_member("tnport03.zip", "FILE_ID.DIZ"), raw_member("sweep162.zip", "READ.ME"),
           raw_member("zip221.zip", "ZIP221.NEW")]

def legacy_upload(info, data):
    readme = b"Read me first.\r\n" * 20
    members = [(b"README.TXT", 0, 0, zlib.crc32(readme), readme, len(readme)),
               (b"FILE_ID.DIZ", info.compress_type, info.flag_bits, info.CRC, data, info.file_size)]
    body, directory = b"", b""
    for name, method, flags, crc, payload, size in members:
        fields = struct.pack("<HHHHHIII", 10, flags, method, 0x6000, 0x1cc1, crc, len(payload), size)
        directory += (b"PK\x01\x02" + struct.pack("<H", 10) + fields +
                      struct.pack("<HHHHHII", len(name), 0, 0, 0, 0, 0, len(body)) + name)
        body += b"PK\x03\x04" + fields + struct.pack("<HH", len(name), 0) + name + payload
    return body + directory + b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 2, 2, len(directory), len(body), 0)

def deflated_upload(text):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, payload, kind in (("README.TXT", b"Read me first.\r\n" * 20, zipfile.ZIP_STORED),
                                    ("FILE_ID.DIZ", text, zipfile.ZIP_DEFLATED)):
            info = zipfile.ZipInfo(name, when)
            info.compress_type = kind
            z.writestr(info, payload)
    return out.getvalue()

per_folder = 50
for tree, make in (("legacy", lambda s: legacy_upload(s[0], s[1])), ("deflated", lambda s: deflated_upload(s[2]))):
    area = os.path.join(base, tree, "area")
    for start in range(0, count, per_folder):
        folder = os.path.join(area, "f%05d" % (start // per_folder)) if start else area
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "@access"), "wb") as f:
            f.write(b"/access=1\r\n")
        for i in range(start, min(start + per_folder, count)):
            with open(os.path.join(folder, "U%07d.ZIP" % i), "wb") as f:
                f.write(make(sources[i % len(sources)]))
    with open(os.path.join(base, tree, "static"), "wb") as f:
        f.write(b"files: " + area.encode() + b"\n")
PY
    touch "$dir/complete"
else
    log "reusing $dir"
fi

run_once() { # tree
    local t0 t1 rc=0
    t0=$EPOCHREALTIME
    TZ=UTC WAFFLE=$dir/$1/static setsid -w "$bin" "/dest=$out/legacy-$1.txt" /diz \
        >"$out/legacy-console.txt" 2>"$out/legacy-stderr.txt" </dev/null || rc=$?
    t1=$EPOCHREALTIME
    [ $rc = 0 ] || { cat "$out/legacy-stderr.txt" >&2; die "lumbra2 ended with status $rc"; }
    echo "$t0 $t1" | awk '{printf "%.6f\n", $2 - $1}'
}


run_once legacy >/dev/null
run_once deflated >/dev/null
: >"$out/legacy-times"
for ((i = 1; i <= runs; i++)); do
    a=$(run_once legacy)
    b=$(run_once deflated)
    echo "$a $b" >>"$out/legacy-times"
    log "  run $i: shrunk and imploded $a s, deflated $b s"
done
t_legacy=$(awk '{print $1}' "$out/legacy-times" | median)
t_deflated=$(awk '{print $2}' "$out/legacy-times" | median)
ratio=$(awk '{printf "%.6f\n", $1 / $2}' "$out/legacy-times" | median)
# The descriptions of both listings must be the same: every upload
# described, the same text from either kind of member.
descriptions() { grep -v '^Directory of' "$1" | tail -n +3 | cut -c36-; }
cmp -s <(descriptions "$out/legacy-legacy.txt") <(descriptions "$out/legacy-deflated.txt") ||
    die "the two trees were not described alike"
described=$(grep -c '^u[0-9]*\.zip .*   [^ ]' "$out/legacy-legacy.txt" || true)

echo
echo "lumbra2 /diz, $(nproc) CPUs, $(uname -sr); medians of $runs interleaved pairs (warm cache)"
echo
echo "| $archives undescribed ZIP uploads, FILE_ID.DIZ | seconds | |"
echo "|---|---:|---|"
echo "| shrunk or imploded | $t_legacy | ratio $ratio |"
echo "| deflated | $t_deflated | |"
echo
echo "$described uploads of the shrunk and imploded tree described."
