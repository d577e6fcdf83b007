#!/usr/bin/env bash
# lumbra2 on slow storage: every metadata call below the tree (open, stat,
# fstatat, statx, fstat, getdents64) waits a fixed time, as a round trip to
# a file server would (bench/slow_storage.cpp, loaded with LD_PRELOAD). Times
# /threads=1 against each other number of threads, runs interleaved, and
# prints the medians and the median of the paired ratios to /threads=1.
#
#   bash bench/slow_storage.sh                  # 20,000 files, 150 us a call
#   bash bench/slow_storage.sh --files 5000 --wait-us 200 --threads 2,8 --runs 3
#
# Options (environment variables in brackets):
#   --bin PATH       lumbra2 binary                 [LUMBRA2, build/lumbra2]
#   --files N        files in the tree (50 a folder) [FILES, 20000]
#   --wait-us U      wait of each metadata call, microseconds [WAIT_US, 150]
#   --threads LIST   numbers of threads compared with 1 [THREADS, 2,4,8,16]
#   --runs N         timed rounds after a warm-up   [RUNS, 5]
#   --scratch DIR    where the tree and the library are kept [BENCH_DIR, /tmp/lumbra2-bench]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

bin=${LUMBRA2:-$repo/build/lumbra2}
files=${FILES:-20000}
wait_us=${WAIT_US:-150}
threads_list=${THREADS:-2,4,8,16}
runs=${RUNS:-5}
scratch=${BENCH_DIR:-/tmp/lumbra2-bench}

usage() { sed -n '2,17s/^# \{0,1\}//p' "$0"; }

while [ $# -gt 0 ]; do
    case $1 in
        --bin) bin=$2; shift 2 ;;
        --bin=*) bin=${1#*=}; shift ;;
        --files) files=$2; shift 2 ;;
        --files=*) files=${1#*=}; shift ;;
        --wait-us) wait_us=$2; shift 2 ;;
        --wait-us=*) wait_us=${1#*=}; shift ;;
        --threads) threads_list=$2; shift 2 ;;
        --threads=*) threads_list=${1#*=}; shift ;;
        --runs) runs=$2; shift 2 ;;
        --runs=*) runs=${1#*=}; shift ;;
        --scratch) scratch=$2; shift 2 ;;
        --scratch=*) scratch=${1#*=}; shift ;;
        -h|--help) usage; exit 0 ;;
        *) echo "slow_storage.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    esac
done

. "$here/common.sh"

check_bin
[[ $files =~ ^[1-9][0-9]*$ ]] || die "--files needs a positive number"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "--runs needs a positive number"
use_scratch

lib=$scratch/slow_storage.so
if [ ! -e "$lib" ] || [ "$here/slow_storage.cpp" -nt "$lib" ]; then
    log "building $lib"
    g++ -O2 -shared -fPIC -o "$lib" "$here/slow_storage.cpp" -ldl
fi

folders=$(( (files + 49) / 50 ))
key=slow-f$folders-v$(python3 "$here/gen_area.py" --format-version)
dir=$scratch/$key
if [ ! -e "$dir/complete" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    log "generating $key ($((folders * 50)) files) ..."
    python3 "$here/gen_area.py" --folders "$folders" --files 50 --depth 4 --seed 1 \
        --out "$dir/area" --static "$dir/static" >&2
    touch "$dir/complete"
fi
area=$dir/area

# One timed run with that many threads under the slow storage; prints the
# wall time in seconds and keeps the listing for the comparison.
run_slow() {
    local t0 t1 rc=0
    t0=$EPOCHREALTIME
    LUMBRA_SLOW_PREFIX=$area LUMBRA_SLOW_US=$wait_us LD_PRELOAD=$lib TZ=UTC WAFFLE=$dir/static \
        setsid -w "$bin" "/dir=$area" "/dest=$out/slow$1.txt" /access=5 /group=3 "/threads=$1" \
        >"$out/slow-console$1.txt" 2>"$out/slow-stderr$1.txt" </dev/null || rc=$?
    t1=$EPOCHREALTIME
    [ $rc = 0 ] || { cat "$out/slow-stderr$1.txt" >&2; die "lumbra2 ended with status $rc"; }
    echo "$t0 $t1" | awk '{printf "%.6f\n", $2 - $1}'
}

rows=()
IFS=, read -ra each <<<"$threads_list"
for t in "${each[@]}"; do
    log "/threads=1 against /threads=$t: warm-up"
    run_slow 1 >/dev/null
    run_slow "$t" >/dev/null
    # The listings are the same bytes but for the date line.
    cmp -s <(tail -n +3 "$out/slow1.txt") <(tail -n +3 "$out/slow$t.txt") ||
        die "the listings of /threads=1 and /threads=$t differ"
    : >"$out/slow-times"
    for ((i = 1; i <= runs; i++)); do
        a=$(run_slow 1)
        b=$(run_slow "$t")
        echo "$a $b" >>"$out/slow-times"
        log "  run $i: /threads=1 $a s, /threads=$t $b s"
    done
    one=$(awk '{print $1}' "$out/slow-times" | median 3)
    many=$(awk '{print $2}' "$out/slow-times" | median 3)
    ratio=$(awk '{printf "%.6f\n", $2 / $1}' "$out/slow-times" | median 3)
    rows+=("| $t | $one | $many | $ratio |")
done

echo
echo "lumbra2 /access=5 /group=3 on $((folders * 50)) files, ${wait_us} us added to each metadata call;"
echo "runs interleaved after a warm-up; $(nproc) CPUs, $(uname -sr)"
echo
echo "| threads | /threads=1 median s | median s | ratio to /threads=1 |"
echo "|---:|---:|---:|---:|"
printf '%s\n' "${rows[@]}"
