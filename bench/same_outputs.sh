#!/usr/bin/env bash
# Check that two builds of lumbra2 write the same bytes: on each tree given
# (trees run.sh made), at each number of threads and with each set of
# words, the listing, the JSON and HTML documents, the console text, the
# standard error and the exit status of both, the clock's stamps masked
# (the time a run was made, and how long it took). Names each difference
# on standard output; exits 1 when there is one.
#
#   bash bench/same_outputs.sh --old OLD --new NEW TREE...
#
# Options (environment variables in brackets):
#   --old PATH       one build                          [OLD]
#   --new PATH       the other                          [NEW, build/lumbra2]
#   --threads LIST   numbers of threads                 [THREADS, 1,3,8,15]
#   --scratch DIR    where the outputs go               [BENCH_DIR, /tmp/lumbra2-bench]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

old=${OLD:-}
bin=${NEW:-$repo/build/lumbra2}
threads_list=${THREADS:-1,3,8,15}
scratch=${BENCH_DIR:-/tmp/lumbra2-bench}
trees=()

usage() { sed -n '2,15s/^# \{0,1\}//p' "$0"; }

while [ $# -gt 0 ]; do
    case $1 in
        --old) old=$2; shift 2 ;;
        --new) bin=$2; shift 2 ;;
        --threads) threads_list=$2; shift 2 ;;
        --scratch) scratch=$2; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        -*) echo "same_outputs.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
        *) trees+=("$1"); shift ;;
    esac
done

. "$here/common.sh"

check_old_and_new
new=$bin
[ ${#trees[@]} -gt 0 ] || die "name at least one tree"
use_scratch

# The sets of words each run gets besides the tree's own.
word_sets=("" "/diz /long" "/totals" "/new=30" "/new=20000" "/hfiles /hdirs" "/diz /long /totals /hfiles /hdirs")

# The clock's stamps of a file masked.
mask() {
    sed -E 's/[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}/<when>/g;
            s/took [0-9.]+ seconds/took <t> seconds/g;
            s/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}[+-][0-9:]{5}/<when>/g' "$1"
}

# One run of a build into $out/run (the same paths for both, as they show
# on the console), kept masked in $out/$2.
run_one() {
    local run=$out/run keep=$out/$2 rc=0
    rm -rf "$run" "$keep"
    mkdir -p "$run" "$keep"
    TZ=UTC WAFFLE=$static setsid -w "$1" "/dir=$area" "/dest=$run/l.txt" /access=5 /group=3 "/threads=$threads" \
        $words "/json=$run/l.json" "/html=$run/l.html" >"$run/console.txt" 2>"$run/stderr.txt" </dev/null || rc=$?
    echo "$rc" >"$keep/status"
    local f
    for f in l.txt l.json l.html console.txt stderr.txt; do
        if [ -f "$run/$f" ]; then mask "$run/$f" >"$keep/$f"; fi
    done
}

differ=0
IFS=, read -ra each_threads <<<"$threads_list"
for tree in "${trees[@]}"; do
    area=$tree/area
    static=$tree/static
    [ -d "$area" ] && [ -f "$static" ] || die "$tree is no tree run.sh made"
    for threads in "${each_threads[@]}"; do
        for words in "${word_sets[@]}"; do
            run_one "$old" old
            run_one "$new" new
            if ! diff -r -q "$out/old" "$out/new" >/dev/null; then
                echo "differ: $tree /threads=$threads $words: $(diff -r -q "$out/old" "$out/new" | tr '\n' ' ')"
                differ=1
            fi
        done
    done
    log "$tree: compared"
done
exit $differ
