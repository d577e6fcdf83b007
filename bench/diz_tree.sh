#!/usr/bin/env bash
# The cost of /diz: a tree of ZIP uploads (50 a folder), of which 80% are
# described in their folder's @files and 20% are not and carry a
# FILE_ID.DIZ. Times lumbra2 with /diz and without it, runs interleaved,
# and their peak memory; prints a markdown table on standard output,
# progress on standard error.
#
#   bash bench/diz_tree.sh                  # 10,000 archives
#   bash bench/diz_tree.sh --archives 2000 --runs 3
#
# Options (environment variables in brackets):
#   --bin PATH       lumbra2 binary                  [LUMBRA2, build/lumbra2]
#   --archives N     ZIP files in the tree            [ARCHIVES, 10000]
#   --runs N         timed pairs                      [RUNS, 9]
#   --scratch DIR    where the tree is kept           [BENCH_DIR, /tmp/lumbra2-bench]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
bin=${LUMBRA2:-$repo/build/lumbra2}
archives=${ARCHIVES:-10000}
runs=${RUNS:-9}
scratch=${BENCH_DIR:-/tmp/lumbra2-bench}

usage() { sed -n '2,15s/^# \{0,1\}//p' "$0"; }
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
        -h|--help) usage; exit 0 ;;
        *) echo "diz_tree.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    esac
done
. "$here/common.sh"
check_bin
check_time
[[ $archives =~ ^[1-9][0-9]*$ && $runs =~ ^[1-9][0-9]*$ ]] || die "--archives and --runs need positive numbers"
use_scratch

dir=$scratch/diz-a$archives
if [ ! -e "$dir/complete" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    log "generating $archives archives in $dir ..."
    python3 - "$dir" "$archives" <<'PY'
import io, os, sys, zipfile
base, count = sys.argv[1], int(sys.argv[2])
area = os.path.join(base, "area")
when = (1994, 6, 1, 12, 0, 0)
def upload(i, diz):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in (("PROG%04d.EXE" % (i % 10000), os.urandom(0) + bytes(range(256)) * 40),
                           ("README.TXT", b"Read me first.\r\n" * 20)):
            info = zipfile.ZipInfo(name, when)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
        if diz:
            info = zipfile.ZipInfo("FILE_ID.DIZ", when)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, b"Upload %d - a utility for DOS\r\n  Second line of its description\r\n" % i)
    return out.getvalue()
per_folder = 50
for start in range(0, count, per_folder):
    folder = os.path.join(area, "f%05d" % (start // per_folder)) if start else area
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "@access"), "wb") as f:
        f.write(b"/access=1\r\n")
    lines = []
    for i in range(start, min(start + per_folder, count)):
        name = "U%07d.ZIP" % i
        undescribed = i % 5 == 4
        with open(os.path.join(folder, name), "wb") as f:
            f.write(upload(i, undescribed))
        if not undescribed:
            lines.append(name.encode() + b"  Described upload %d\r\n" % i)
    with open(os.path.join(folder, "@files"), "wb") as f:
        f.write(b"".join(lines))
with open(os.path.join(base, "static"), "wb") as f:
    f.write(b"files: " + area.encode() + b"\n")
PY
    touch "$dir/complete"
else
    log "reusing $dir"
fi

run_once() { # words...
    local t0 t1 rc=0
    t0=$EPOCHREALTIME
    TZ=UTC WAFFLE=$dir/static setsid -w "$bin" "/dest=$out/diz.txt" "$@" \
        >"$out/diz-console.txt" 2>"$out/diz-stderr.txt" </dev/null || rc=$?
    t1=$EPOCHREALTIME
    [ $rc = 0 ] || { cat "$out/diz-stderr.txt" >&2; die "lumbra2 ended with status $rc"; }
    echo "$t0 $t1" | awk '{printf "%.6f\n", $2 - $1}'
}
peak_rss() {
    { TZ=UTC WAFFLE=$dir/static setsid -w /usr/bin/time -v "$bin" "/dest=$out/diz.txt" "$@" \
          >"$out/diz-console.txt" </dev/null; } 2>&1 | awk -F': ' '/Maximum resident set size/ {print $2}'
}

run_once >/dev/null
run_once /diz >/dev/null
: >"$out/diz-times"
for ((i = 1; i <= runs; i++)); do
    a=$(run_once /diz)
    b=$(run_once)
    echo "$a $b" >>"$out/diz-times"
    log "  run $i: with /diz $a s, without $b s"
done
t_diz=$(awk '{print $1}' "$out/diz-times" | median)
t_plain=$(awk '{print $2}' "$out/diz-times" | median)
ratio=$(awk '{printf "%.6f\n", $1 / $2}' "$out/diz-times" | median)
rss_plain=$(peak_rss)
rss_diz=$(peak_rss /diz)
opened=$(( archives / 5 ))
described=$(grep -c '   Upload [0-9]* - a utility for DOS' "$out/diz.txt" || true)
per_open=$(awk -v a="$t_diz" -v b="$t_plain" -v n="$opened" 'BEGIN {printf "%.1f", (a - b) / n * 1e6}')

echo
echo "lumbra2 /diz, $(nproc) CPUs, $(uname -sr); medians of $runs interleaved pairs (warm cache)"
echo
echo "| case | seconds | peak RSS (KiB) | |"
echo "|---|---:|---:|---|"
echo "| $archives ZIP uploads, 20% undescribed, with /diz | $t_diz | $rss_diz | ratio $ratio |"
echo "| the same without /diz | $t_plain | $rss_plain | |"
echo
echo "$opened archives opened, $described described from their FILE_ID.DIZ; about $per_open microseconds an archive."
