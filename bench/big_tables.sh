#!/usr/bin/env bash
# The description table under load: one folder of many described files, and
# one descriptions file of millions of short lines. Prints a markdown table
# on standard output; progress goes to standard error.
#
#   bash bench/big_tables.sh                 # 100k-file folder, 2M-line file
#   bash bench/big_tables.sh --files 20000 --lines 500000
#
# Options (environment variables in brackets):
#   --bin PATH       lumbra2 binary                  [LUMBRA2, build/lumbra2]
#   --files N        files in the big folder         [FILES, 100000]
#   --lines N        lines of the big descriptions file [LINES, 2000000]
#   --runs N         timed runs of each case          [RUNS, 5]
#   --scratch DIR    where the trees are kept         [BENCH_DIR, /tmp/lumbra2-bench]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

bin=${LUMBRA2:-$repo/build/lumbra2}
files=${FILES:-100000}
lines=${LINES:-2000000}
runs=${RUNS:-5}
scratch=${BENCH_DIR:-/tmp/lumbra2-bench}

usage() { sed -n '2,14s/^# \{0,1\}//p' "$0"; }

while [ $# -gt 0 ]; do
    case $1 in
        --bin) bin=$2; shift 2 ;;
        --bin=*) bin=${1#*=}; shift ;;
        --files) files=$2; shift 2 ;;
        --files=*) files=${1#*=}; shift ;;
        --lines) lines=$2; shift 2 ;;
        --lines=*) lines=${1#*=}; shift ;;
        --runs) runs=$2; shift 2 ;;
        --runs=*) runs=${1#*=}; shift ;;
        --scratch) scratch=$2; shift 2 ;;
        --scratch=*) scratch=${1#*=}; shift ;;
        -h|--help) usage; exit 0 ;;
        *) echo "big_tables.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    esac
done

. "$here/common.sh"

check_bin
check_time
[[ $files =~ ^[1-9][0-9]*$ && $lines =~ ^[1-9][0-9]*$ && $runs =~ ^[1-9][0-9]*$ ]] ||
    die "--files, --lines and --runs need positive numbers"
use_scratch

# Three areas, each one folder: "folder" holds FILES empty files and an
# @files describing every one of them (realistic lines of 30-45 characters;
# renamed away for the run without descriptions); "lines" holds a few files
# and an @files of LINES short lines ("name x", 9 bytes with the line end).
make_trees() {
    python3 - "$1" "$2" "$3" <<'EOF'
import os, sys
base, files, lines = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
folder = os.path.join(base, "folder")
os.makedirs(folder)
with open(os.path.join(folder, "@access"), "wb") as f:
    f.write(b"/access=1 /priv=0\r\n")
words = [b"shareware", b"archive", b"utility", b"for", b"DOS", b"with", b"source",
         b"terminal", b"program", b"version", b"the", b"new"]
with open(os.path.join(folder, "@files"), "wb") as desc:
    for i in range(files):
        name = "F%07d.ZIP" % i
        open(os.path.join(folder, name), "wb").close()
        text = b" ".join(words[(i + k) % len(words)] for k in range(4))
        desc.write(name.encode() + b"  " + text + b" %d\r\n" % i)
lines_dir = os.path.join(base, "lines")
os.makedirs(lines_dir)
with open(os.path.join(lines_dir, "@access"), "wb") as f:
    f.write(b"/access=1\r\n")
digits = "0123456789abcdefghijklmnopqrstuvwxyz"
with open(os.path.join(lines_dir, "@files"), "wb") as desc:
    chunk = []
    for i in range(lines):
        n, name = i, ""
        for _ in range(5):
            n, d = divmod(n, 36)
            name = digits[d] + name
        chunk.append(name.encode() + b" x\r\n")
        if len(chunk) == 65536:
            desc.write(b"".join(chunk))
            chunk = []
    desc.write(b"".join(chunk))
for name in ("00000", "00001", "zzzzz"):
    open(os.path.join(lines_dir, name), "wb").close()
# "continued": LINES lines again, every third a continuation line of the
# entry above (read with /long): "name x" twice, then "  more x".
cont_dir = os.path.join(base, "continued")
os.makedirs(cont_dir)
with open(os.path.join(cont_dir, "@access"), "wb") as f:
    f.write(b"/access=1\r\n")
with open(os.path.join(cont_dir, "@files"), "wb") as desc:
    chunk = []
    for i in range(lines):
        if i % 3 == 2:
            chunk.append(b"  more x\r\n")
        else:
            n, name = i, ""
            for _ in range(5):
                n, d = divmod(n, 36)
                name = digits[d] + name
            chunk.append(name.encode() + b" x\r\n")
        if len(chunk) == 65536:
            desc.write(b"".join(chunk))
            chunk = []
    desc.write(b"".join(chunk))
for name in ("00001", "00002", "zzzzz"):
    open(os.path.join(cont_dir, name), "wb").close()
for area in ("folder", "lines", "continued"):
    with open(os.path.join(base, area + ".static"), "wb") as f:
        f.write(b"files: " + os.path.join(base, area).encode() + b"\n")
EOF
}

key=tables-f$files-l$lines-c1
dir=$scratch/$key
if [ ! -e "$dir/complete" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    log "generating $key ..."
    make_trees "$dir" "$files" "$lines"
    touch "$dir/complete"
else
    log "reusing $dir"
fi

# One run of lumbra2 on an area (more option words after it); prints its
# wall time in seconds.
run_once() {
    local area=$1 t0 t1 rc=0
    shift
    t0=$EPOCHREALTIME
    TZ=UTC WAFFLE=$dir/$area.static setsid -w "$bin" "/dir=$dir/$area" "/dest=$out/tables.txt" "$@" \
        >"$out/tables-console.txt" 2>"$out/tables-stderr.txt" </dev/null || rc=$?
    t1=$EPOCHREALTIME
    [ $rc = 0 ] || { cat "$out/tables-stderr.txt" >&2; die "lumbra2 ended with status $rc"; }
    echo "$t0 $t1" | awk '{printf "%.6f\n", $2 - $1}'
}


peak_rss() {
    local area=$1
    shift
    { TZ=UTC WAFFLE=$dir/$area.static setsid -w /usr/bin/time -v "$bin" "/dir=$dir/$area" \
          "/dest=$out/tables.txt" "$@" >"$out/tables-console.txt" </dev/null; } 2>&1 |
        awk -F': ' '/Maximum resident set size/ {print $2}'
}

# The big folder with and without its descriptions file, runs interleaved.
with_desc=$dir/folder/@files
without=$dir/folder.@files.away
trap '[ -e "$without" ] && mv "$without" "$with_desc"' EXIT
run_once folder >/dev/null
: >"$out/tables-times"
for ((i = 1; i <= runs; i++)); do
    a=$(run_once folder)
    mv "$with_desc" "$without"
    b=$(run_once folder)
    mv "$without" "$with_desc"
    echo "$a $b" >>"$out/tables-times"
    log "  run $i: with descriptions $a s, without $b s"
done
t_with=$(awk '{print $1}' "$out/tables-times" | median)
t_without=$(awk '{print $2}' "$out/tables-times" | median)
ratio=$(awk '{printf "%.6f\n", $1 / $2}' "$out/tables-times" | median)
rss_folder=$(peak_rss folder)

# The big descriptions file: peak memory against the file's size.
run_once lines >/dev/null
desc_bytes=$(stat -c %s "$dir/lines/@files")
rss_lines=$(peak_rss lines)
t_lines=$(for ((i = 1; i <= runs; i++)); do run_once lines; done | median)
mult=$(awk -v r="$rss_lines" -v b="$desc_bytes" 'BEGIN {printf "%.2f", r * 1024 / b}')

# The same number of lines with every third a continuation line, /long.
run_once continued /long >/dev/null
cont_bytes=$(stat -c %s "$dir/continued/@files")
rss_cont=$(peak_rss continued /long)
t_cont=$(for ((i = 1; i <= runs; i++)); do run_once continued /long; done | median)
mult_cont=$(awk -v r="$rss_cont" -v b="$cont_bytes" 'BEGIN {printf "%.2f", r * 1024 / b}')

echo
echo "lumbra2 description table, $(nproc) CPUs, $(uname -sr); medians of $runs runs (warm cache)"
echo
echo "| case | seconds | peak RSS (KiB) | |"
echo "|---|---:|---:|---|"
echo "| folder of $files files, every one described | $t_with | $rss_folder | ratio $ratio |"
echo "| the same folder without its descriptions file | $t_without | | |"
echo "| descriptions file of $lines lines ($desc_bytes bytes) | $t_lines | $rss_lines | ${mult}x the file |"
echo "| $lines lines, every third a continuation line, /long ($cont_bytes bytes) | $t_cont | $rss_cont | ${mult_cont}x the file |"
