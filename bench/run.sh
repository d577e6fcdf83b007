#!/usr/bin/env bash
# Time lumbra2 against find(1) on synthetic file areas and measure its peak
# memory. Prints a markdown table on standard output; progress goes to
# standard error.
#
#   bash bench/run.sh                      # 10k, 100k and 1M files, then
#                                          # 100k and 1M fully described
#   bash bench/run.sh --sizes 10k,100k --described-sizes 100k   # quicker
#
# Options (environment variables in brackets):
#   --bin PATH       lumbra2 binary                  [LUMBRA2, build/lumbra2]
#   --sizes LIST     tree sizes in files, e.g. 10k,100k,1m,25000  [SIZES]
#   --described-sizes LIST  sizes of trees whose @files describe every
#                    file, one line each (empty: none) [DESCRIBED_SIZES, 100k,1m]
#   --runs N         timed runs of each program after the warm-up [RUNS;
#                    default 15 below 50k files, 9 below 500k, else 5]
#   --scratch DIR    where trees are generated and kept  [BENCH_DIR, /tmp/lumbra2-bench]
#   --files-per-dir M   files in each folder         [FILES_PER_DIR, 50]
#   --depth D        depth of the folder tree        [DEPTH, 4]
#   --seed S         generator seed                  [SEED, 1]
#   --threads LIST   lumbra2 runs per tree, one per value: "default" (no
#                    /threads= word) or a number, e.g. default,1,2,4,8,16
#                    [THREADS, default]
#   --huge-sizes LIST  sizes of one-folder trees whose @files describe
#                    every file (empty: none)        [HUGE_SIZES, 200k]
#   --outputs        time lumbra2 with /zip, /json=, /html= and /feed=
#                    (and /url=) against lumbra2 alone (in place of find),
#                    and with the first three alone, and measure the peak
#                    memory of each                    [OUTPUTS=1]
#   --floor          time lumbra2 against bench/walk_floor.cpp (in place of
#                    find) at the same number of threads; --threads then
#                    defaults to 1,8,15                [FLOOR=1]
#   --floor-bin PATH the floor program, built from the binary's build
#                    folder when missing  [FLOOR_BIN, walk_floor beside --bin]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

bin=${LUMBRA2:-$repo/build/lumbra2}
sizes=${SIZES:-10k,100k,1m}
described_sizes=${DESCRIBED_SIZES-100k,1m}
runs=${RUNS:-auto}
scratch=${BENCH_DIR:-/tmp/lumbra2-bench}
per_dir=${FILES_PER_DIR:-50}
depth=${DEPTH:-4}
seed=${SEED:-1}
outputs=${OUTPUTS:-0}
threads_list=${THREADS:-}
huge_sizes=${HUGE_SIZES-200k}
floor=${FLOOR:-0}
floor_bin=${FLOOR_BIN:-}

usage() { sed -n '2,34s/^# \{0,1\}//p' "$0"; }

while [ $# -gt 0 ]; do
    case $1 in
        --bin) bin=$2; shift 2 ;;
        --bin=*) bin=${1#*=}; shift ;;
        --sizes) sizes=$2; shift 2 ;;
        --sizes=*) sizes=${1#*=}; shift ;;
        --described-sizes) described_sizes=$2; shift 2 ;;
        --described-sizes=*) described_sizes=${1#*=}; shift ;;
        --runs) runs=$2; shift 2 ;;
        --runs=*) runs=${1#*=}; shift ;;
        --scratch) scratch=$2; shift 2 ;;
        --scratch=*) scratch=${1#*=}; shift ;;
        --files-per-dir) per_dir=$2; shift 2 ;;
        --files-per-dir=*) per_dir=${1#*=}; shift ;;
        --depth) depth=$2; shift 2 ;;
        --depth=*) depth=${1#*=}; shift ;;
        --seed) seed=$2; shift 2 ;;
        --seed=*) seed=${1#*=}; shift ;;
        --outputs) outputs=1; shift ;;
        --huge-sizes) huge_sizes=$2; shift 2 ;;
        --huge-sizes=*) huge_sizes=${1#*=}; shift ;;
        --floor) floor=1; shift ;;
        --floor-bin) floor_bin=$2; shift 2 ;;
        --floor-bin=*) floor_bin=${1#*=}; shift ;;
        --threads) threads_list=$2; shift 2 ;;
        --threads=*) threads_list=${1#*=}; shift ;;
        -h|--help) usage; exit 0 ;;
        *) echo "run.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    esac
done

. "$here/common.sh"

check_bin
[ "$outputs" = 1 ] && [ "$floor" = 1 ] && die "--outputs and --floor each take the place of find: give one"
if [ -z "$threads_list" ]; then
    if [ "$floor" = 1 ]; then threads_list=1,8,15; else threads_list=default; fi
fi
# lumbra2's default number of threads: the run's processors, at most 8.
default_threads=$(nproc)
[ "$default_threads" -le 8 ] || default_threads=8
if [ "$floor" = 1 ]; then
    [ -n "$floor_bin" ] || floor_bin=$(dirname "$bin")/walk_floor
    if [ ! -x "$floor_bin" ] || [ "$here/walk_floor.cpp" -nt "$floor_bin" ]; then
        log "building $floor_bin"
        cmake --build "$(dirname "$floor_bin")" --target walk_floor >&2 ||
            die "could not build the floor program (give --floor-bin PATH)"
    fi
fi
[[ $runs =~ ^([1-9][0-9]*|auto)$ ]] || die "--runs needs a positive number"
command -v python3 >/dev/null || die "python3 is needed for the tree generator"
command -v setsid >/dev/null || die "setsid (util-linux) is needed"
check_time

# The board lower-cases option words and keeps at most 79 characters of
# each, so the paths handed to lumbra2 must be short and lower case.
use_scratch

gen_version=$(python3 "$here/gen_area.py" --format-version)

# 10k -> 10000, 1m -> 1000000
parse_size() {
    local s=${1,,}
    case $s in
        *k) s=$(( ${s%k} * 1000 )) ;;
        *m) s=$(( ${s%m} * 1000000 )) ;;
    esac
    if ! [[ $s =~ ^[0-9]+$ ]] || [ "$s" -eq 0 ]; then die "bad size '$1'"; fi
    echo "$s"
}

# Generate the tree for a size once; later runs reuse it. $2 is the share
# of files described in @files, $3 the files in each folder.
tree_for() {
    local files=$1 described=$2 per_dir=$3 folders key
    folders=$(( (files + per_dir - 1) / per_dir ))
    key=f$folders-m$per_dir-d$depth-s$seed-v$gen_version
    [ "$described" = 0.8 ] || key=$key-a$described
    local dir=$scratch/$key
    if [ ! -e "$dir/complete" ]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        log "generating $key ($((folders * per_dir)) files) ..."
        python3 "$here/gen_area.py" --folders "$folders" --files "$per_dir" \
            --depth "$depth" --seed "$seed" --described "$described" \
            --out "$dir/area" --static "$dir/static" \
            --verbose >&2
        touch "$dir/complete"
    else
        log "reusing $dir"
    fi
    echo "$dir"
}

# The words of the other outputs, with --outputs: all of them, and the
# same without the feed.
output_words=()
feedless_words=()
if [ "$outputs" = 1 ]; then
    feedless_words=(/zip "/json=$out/listing.json" "/html=$out/listing.html")
    output_words=("${feedless_words[@]}" "/feed=$out/listing.xml" "/url=https://board.example/files/")
fi

# One timed run of lumbra2, with the other outputs when $1 is "outputs",
# with all but the feed when it is "feedless".
run_lumbra2() {
    local words=("${threads_word[@]}")
    case ${1:-} in
        outputs) words+=("${output_words[@]}") ;;
        feedless) words+=("${feedless_words[@]}") ;;
    esac
    timed_lumbra2 "$bin" "${words[@]}"
}

rows=()
# One tree: warm-up, paired runs, the peak memory; appends a row.
threads_word=()
# One tree: for each threads value (a row each) what bench_tree_threads does.
bench_tree() {
    local t
    IFS=, read -ra each_threads <<<"$threads_list"
    for t in "${each_threads[@]}"; do
        if [ "$t" = default ]; then
            threads_word=()
            floor_threads=$default_threads
        else
            threads_word=("/threads=$t")
            floor_threads=$t
        fi
        bench_tree_threads "$1" "$2" "$t" "$3"
    done
}

bench_tree_threads() {
    local s=$1 described=$2 t=$3 per_dir=$4 files dir nfiles n a b l_med f_med ratio rss
    files=$(parse_size "$s")
    # A huge folder: all the files in one.
    [ "$per_dir" = all ] && per_dir=$files
    dir=$(tree_for "$files" "$described" "$per_dir")
    area=$dir/area
    static=$dir/static
    [ ${#area} -le 74 ] || die "area path too long for a /dir= word (79 characters): $area"
    [ ${#out} -le 61 ] || die "scratch path too long for a /dest= word (79 characters): $out"
    nfiles=$(( $(( (files + per_dir - 1) / per_dir )) * per_dir ))
    n=$runs
    if [ "$n" = auto ]; then
        if [ "$nfiles" -lt 50000 ]; then n=15; elif [ "$nfiles" -lt 500000 ]; then n=9; else n=5; fi
    fi

    log "$nfiles files, $described described, threads $t: warm-up"
    # The baseline: find, or with --outputs lumbra2 alone.
    baseline() {
        if [ "$outputs" = 1 ]; then run_lumbra2; elif [ "$floor" = 1 ]; then timed_floor; else timed_find; fi
    }
    baseline >/dev/null
    run_lumbra2 outputs >/dev/null
    log "  lumbra2 listing $(wc -l <"$out/listing.txt") lines, console $(wc -l <"$out/console.txt") lines"
    if [ "$floor" = 1 ]; then
        # The floor reads the folders the walk takes: those it lists and
        # those it skips, each with a line on the console.
        local walked floored
        walked=$(grep -c -E '(done|no new files|skipping \[.*\])$' "$out/console.txt" || true)
        floored=$("$floor_bin" --threads "$floor_threads" --access 5 --group 3 --count "$area" 2>&1 |
                  sed -n 's/^folders opened \([0-9]*\),.*/\1/p')
        log "  floor at $floor_threads threads: $floored folders, lumbra2 $walked"
        [ "$walked" = "$floored" ] || die "the floor opened $floored folders, lumbra2 took $walked"
    elif [ "$outputs" != 1 ]; then
        log "  find $(wc -l <"$out/find.txt") lines"
    fi

    if [ "$outputs" = 1 ]; then
        run_lumbra2 feedless >/dev/null
        log "  outputs: $(cd "$out" && ls -l listing.txt listing.zip listing.json listing.html listing.xml |
                            awk '{printf "%s %s bytes; ", $NF, $5}')"
    fi

    # With --outputs each round is three runs back to back: all the
    # outputs, all but the feed, the listing alone; a ratio is taken
    # within its round.
    : >"$out/times"
    for ((i = 1; i <= n; i++)); do
        a=$(run_lumbra2 outputs)
        if [ "$outputs" = 1 ]; then c=$(run_lumbra2 feedless); else c=0; fi
        b=$(baseline)
        echo "$a $b $c" >>"$out/times"
        if [ "$outputs" = 1 ]; then
            log "  run $i: all $a s, without the feed $c s, listing alone $b s"
        else
            log "  run $i: lumbra2 $a s, baseline $b s"
        fi
    done
    l_med=$(awk '{print $1}' "$out/times" | median 4)
    f_med=$(awk '{print $2}' "$out/times" | median 4)
    ratio=$(awk '{printf "%.6f\n", $1 / $2}' "$out/times" | median 2)

    rss=$(peak_rss "${output_words[@]}")
    if [ "$outputs" = 1 ]; then
        c_med=$(awk '{print $3}' "$out/times" | median 4)
        c_ratio=$(awk '{printf "%.6f\n", $3 / $2}' "$out/times" | median 2)
        c_rss=$(peak_rss "${feedless_words[@]}")
        b_rss=$(peak_rss)
        log "  median all $l_med s, without the feed $c_med s, listing alone $f_med s;" \
            "ratios $ratio and $c_ratio; peak RSS $rss, $c_rss and $b_rss KiB"
        rows+=("| $nfiles | $described | $t | $l_med | $c_med | $f_med | $ratio | $c_ratio | $rss | $c_rss | $b_rss | $n |")
    else
        log "  median lumbra2 $l_med s, baseline $f_med s, ratio $ratio, peak RSS $rss KiB"
        rows+=("| $nfiles | $described | $t | $l_med | $f_med | $ratio | $rss | $n |")
    fi
}

# The peak resident memory (KiB) of one run with the given output words.
peak_rss() {
    local rss
    rss=$( { TZ=UTC WAFFLE=$static setsid -w /usr/bin/time -v "$bin" "/dir=$area" \
                "/dest=$out/listing.txt" /access=5 /group=3 "${threads_word[@]}" "$@" >"$out/console.txt" </dev/null; } 2>&1 |
           awk -F': ' '/Maximum resident set size/ {print $2}')
    [ -n "$rss" ] || die "no peak RSS from /usr/bin/time"
    echo "$rss"
}

IFS=, read -ra size_list <<<"$sizes"
for s in "${size_list[@]}"; do
    bench_tree "$s" 0.8 "$per_dir"
done
IFS=, read -ra described_list <<<"$described_sizes"
for s in "${described_list[@]}"; do
    bench_tree "$s" 1 "$per_dir"
done
IFS=, read -ra huge_list <<<"$huge_sizes"
for s in "${huge_list[@]}"; do
    bench_tree "$s" 1 all
done

echo
if [ "$outputs" = 1 ]; then
    echo "lumbra2 /access=5 /group=3 /zip /json= /html= /feed= /url= (all), the same without /feed= and /url="
    echo "(no feed) and without any output (alone), interleaved runs after a warm-up (warm cache);"
elif [ "$floor" = 1 ]; then
    echo "lumbra2 /access=5 /group=3 /threads=N vs walk_floor --threads N (default: $default_threads),"
    echo "interleaved runs after a warm-up (warm cache); the ratio is lumbra2/floor;"
else
    echo "lumbra2 /access=5 /group=3 vs find -printf, interleaved runs after a warm-up (warm cache);"
fi
echo "$per_dir files per folder (the huge folders hold all), depth $depth, seed $seed; $(nproc) CPUs, $(uname -sr)"
echo
if [ "$outputs" = 1 ]; then
    echo "| tree size (files) | share described | threads | all median s | no feed median s | alone median s | all/alone | no feed/alone | all peak RSS (KiB) | no feed peak RSS (KiB) | alone peak RSS (KiB) | runs |"
    echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
else
    baseline_name=find
    [ "$floor" = 1 ] && baseline_name=floor
    echo "| tree size (files) | share described | threads | lumbra2 median s | $baseline_name median s | ratio | peak RSS (KiB) | runs |"
    echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
fi
printf '%s\n' "${rows[@]}"
