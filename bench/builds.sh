#!/usr/bin/env bash
# Time two builds of lumbra2 against each other and a baseline on a tree
# that run.sh generated: in each round the old build, the new one and the
# baseline (the floor of the walk at the same threads, or find) run back
# to back, so that each ratio is taken within a round, under one load.
# Prints a markdown table on standard output; progress goes to standard
# error.
#
#   bash bench/builds.sh --old OLD --new NEW --tree /tmp/lumbra2-bench/f20000-m50-d4-s1-v1
#
# Options (environment variables in brackets):
#   --old PATH       the build before the change          [OLD]
#   --new PATH       the build after it                    [NEW, build/lumbra2]
#   --tree DIR       a tree run.sh made (DIR/area, DIR/static)  [TREE]
#   --threads LIST   "default" or numbers, a row each       [THREADS, 1,8,15]
#   --baseline floor|find  what each build is set against  [BASELINE, floor]
#   --runs N         rounds for each row                    [RUNS, 11]
#   --floor-bin PATH the floor program   [FLOOR_BIN, walk_floor beside --new]
#   --scratch DIR    where the outputs go                   [BENCH_DIR, /tmp/lumbra2-bench]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

old=${OLD:-}
bin=${NEW:-$repo/build/lumbra2}
tree=${TREE:-}
threads_list=${THREADS:-1,8,15}
baseline=${BASELINE:-floor}
runs=${RUNS:-11}
floor_bin=${FLOOR_BIN:-}
scratch=${BENCH_DIR:-/tmp/lumbra2-bench}

usage() { sed -n '2,21s/^# \{0,1\}//p' "$0"; }

while [ $# -gt 0 ]; do
    case $1 in
        --old) old=$2; shift 2 ;;
        --new) bin=$2; shift 2 ;;
        --tree) tree=$2; shift 2 ;;
        --threads) threads_list=$2; shift 2 ;;
        --baseline) baseline=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --floor-bin) floor_bin=$2; shift 2 ;;
        --scratch) scratch=$2; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) echo "builds.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    esac
done

. "$here/common.sh"

check_old_and_new
new=$bin
[ -n "$tree" ] && [ -d "$tree/area" ] && [ -f "$tree/static" ] || die "--tree must name a tree run.sh made"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "--runs needs a positive number"
case $baseline in
    floor)
        [ -n "$floor_bin" ] || floor_bin=$(dirname "$new")/walk_floor
        [ -x "$floor_bin" ] || die "no floor program at $floor_bin (cmake --build BUILD --target walk_floor)" ;;
    find) ;;
    *) die "--baseline is floor or find" ;;
esac
command -v setsid >/dev/null || die "setsid (util-linux) is needed"
use_scratch

area=$tree/area
static=$tree/static
# lumbra2's default number of threads: the run's processors, at most 8.
default_threads=$(nproc)
[ "$default_threads" -le 8 ] || default_threads=8

# One timed run of a build at the row's threads.
run_build() { timed_lumbra2 "$1" "${threads_word[@]}"; }

run_baseline() {
    if [ "$baseline" = floor ]; then timed_floor; else timed_find; fi
}

rows=()
IFS=, read -ra each_threads <<<"$threads_list"
for t in "${each_threads[@]}"; do
    if [ "$t" = default ]; then
        threads_word=()
        floor_threads=$default_threads
    else
        threads_word=("/threads=$t")
        floor_threads=$t
    fi
    log "threads $t: warm-up"
    run_build "$old" >/dev/null
    run_build "$new" >/dev/null
    run_baseline >/dev/null
    : >"$out/times"
    for ((i = 1; i <= runs; i++)); do
        a=$(run_build "$old")
        b=$(run_build "$new")
        c=$(run_baseline)
        echo "$a $b $c" >>"$out/times"
        log "  round $i: old $a s, new $b s, $baseline $c s"
    done
    load=$(cut -d' ' -f1 /proc/loadavg)
    o_med=$(awk '{print $1}' "$out/times" | median 4)
    n_med=$(awk '{print $2}' "$out/times" | median 4)
    b_med=$(awk '{print $3}' "$out/times" | median 4)
    o_ratio=$(awk '{printf "%.6f\n", $1 / $3}' "$out/times" | median 2)
    n_ratio=$(awk '{printf "%.6f\n", $2 / $3}' "$out/times" | median 2)
    no_ratio=$(awk '{printf "%.6f\n", $2 / $1}' "$out/times" | median 2)
    rows+=("| $t | $o_med | $n_med | $b_med | $o_ratio | $n_ratio | $no_ratio | $runs | $load |")
done

echo
echo "$area, lumbra2 /access=5 /group=3; old, new and $baseline in turn in each round after a"
echo "warm-up (warm cache); ratios are medians of the per-round ratios; $(nproc) CPUs, $(uname -sr)"
echo
echo "| threads | old median s | new median s | $baseline median s | old/$baseline | new/$baseline | new/old | rounds | load at end |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${rows[@]}"
