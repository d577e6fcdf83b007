#!/usr/bin/env bash
# What /diz costs on real uploads, and what threads give it: the uploads of
# shared/testdata (every subfolder: ZIP, LHarc and ARC of the early 1990s)
# copied in turn to 30,000 names in 300 folders, with no descriptions file,
# so that every upload is undescribed and read. Times `lumbra2 /long` and
# `lumbra2 /long /diz`, each at the default threads and at /threads=1, runs
# interleaved (warm cache), and checks that the listings are the same bytes
# at either number of threads, and their peak memory. With --against, a
# second binary (the build before, say) is timed in the same rounds, each
# of its runs right after the same run of the first, and gives a table of
# its own and the ratios of the two. Prints markdown tables on standard
# output, progress on standard error.
#
#   bash bench/uploads_tree.sh                  # 30,000 uploads, 300 folders
#   bash bench/uploads_tree.sh --uploads-count 3000 --runs 3
#   bash bench/uploads_tree.sh --against /tmp/lumbra2-before
#
# Options (environment variables in brackets):
#   --bin PATH           lumbra2 binary              [LUMBRA2, build/lumbra2]
#   --against PATH       a second binary, paired      [LUMBRA2_AGAINST, none]
#   --uploads-count N    names in the tree            [UPLOADS, 30000]
#   --folders N          folders they are spread over [FOLDERS, 300]
#   --runs N             timed rounds                 [RUNS, 9]
#   --scratch DIR        where the tree is kept       [BENCH_DIR, /tmp/lumbra2-bench]
#   --testdata DIR       shared/testdata              [LUMBRA_TESTDATA, beside the tree]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

bin=${LUMBRA2:-$repo/build/lumbra2}
against=${LUMBRA2_AGAINST:-}
count=${UPLOADS:-30000}
folders=${FOLDERS:-300}
runs=${RUNS:-9}
scratch=${BENCH_DIR:-/tmp/lumbra2-bench}
testdata=${LUMBRA_TESTDATA:-}

usage() { sed -n '2,25s/^# \{0,1\}//p' "$0"; }

while [ $# -gt 0 ]; do
    case $1 in
        --bin) bin=$2; shift 2 ;;
        --bin=*) bin=${1#*=}; shift ;;
        --against) against=$2; shift 2 ;;
        --against=*) against=${1#*=}; shift ;;
        --uploads-count) count=$2; shift 2 ;;
        --uploads-count=*) count=${1#*=}; shift ;;
        --folders) folders=$2; shift 2 ;;
        --folders=*) folders=${1#*=}; shift ;;
        --runs) runs=$2; shift 2 ;;
        --runs=*) runs=${1#*=}; shift ;;
        --scratch) scratch=$2; shift 2 ;;
        --scratch=*) scratch=${1#*=}; shift ;;
        --testdata) testdata=$2; shift 2 ;;
        --testdata=*) testdata=${1#*=}; shift ;;
        -h|--help) usage; exit 0 ;;
        *) echo "uploads_tree.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    esac
done

. "$here/common.sh"

if [ -z "$testdata" ]; then
    for d in "$repo/../shared/testdata" "$repo/../../shared/testdata"; do
        [ -d "$d" ] && testdata=$(cd "$d" && pwd) && break
    done
fi
[ -n "$testdata" ] && [ -d "$testdata" ] || die "no shared/testdata (give --testdata DIR)"
check_bin
check_time
if [ -n "$against" ]; then
    first=$bin
    bin=$against
    check_bin
    against=$bin
    bin=$first
fi
[[ $count =~ ^[1-9][0-9]*$ && $folders =~ ^[1-9][0-9]*$ && $runs =~ ^[1-9][0-9]*$ ]] ||
    die "--uploads-count, --folders and --runs need positive numbers"
use_scratch

mapfile -t sources < <(find "$testdata" -type f -regextype posix-extended \
    -iregex '.*\.(zip|lzh|lha|arj|arc|rar|7z)' | LC_ALL=C sort)
[ "${#sources[@]}" -gt 0 ] || die "no uploads in $testdata"
dir=$scratch/uploads-u$count-f$folders
if [ ! -e "$dir/complete" ]; then
    rm -rf "$dir"
    log "copying ${#sources[@]} uploads to $count names in $folders folders in $dir ..."
    per=$(( (count + folders - 1) / folders ))
    mkdir -p "$dir/area"
    printf '/access=1\r\n' >"$dir/area/@access"
    for ((f = 0; f < folders; f++)); do
        folder=$dir/area/f$(printf '%04d' "$f")
        mkdir -p "$folder"
        printf '/access=1\r\n' >"$folder/@access"
        for ((i = f * per; i < (f + 1) * per && i < count; i++)); do
            src=${sources[i % ${#sources[@]}]}
            ext=${src##*.}
            cp "$src" "$folder/U$(printf '%07d' "$i").${ext^^}"
        done
    done
    chmod -R u+w "$dir/area"
    printf 'files: %s\n' "$dir/area" >"$dir/static"
    touch "$dir/complete"
else
    log "reusing $dir"
fi

run_once() { # binary name words...
    local program=$1 name=$2 t0 t1 rc=0
    shift 2
    t0=$EPOCHREALTIME
    TZ=UTC WAFFLE=$dir/static setsid -w "$program" "/dest=$out/uploads-$name.txt" "$@" \
        >"$out/uploads-console.txt" 2>"$out/uploads-stderr.txt" </dev/null || rc=$?
    t1=$EPOCHREALTIME
    [ $rc = 0 ] || { cat "$out/uploads-stderr.txt" >&2; die "$program ended with status $rc"; }
    echo "$t0 $t1" | awk '{printf "%.6f\n", $2 - $1}'
}
peak_rss() { # binary words...
    local program=$1
    shift
    { TZ=UTC WAFFLE=$dir/static setsid -w /usr/bin/time -v "$program" "/dest=$out/uploads-rss.txt" "$@" \
          >"$out/uploads-console.txt" </dev/null; } 2>&1 | awk -F': ' '/Maximum resident set size/ {print $2}'
}

names=(plain diz plain1 diz1)
words=("/long" "/long /diz" "/long /threads=1" "/long /diz /threads=1")
for k in 0 1 2 3; do
    # shellcheck disable=SC2086
    run_once "$bin" "${names[k]}" ${words[k]} >/dev/null
    # shellcheck disable=SC2086
    [ -z "$against" ] || run_once "$against" "against-${names[k]}" ${words[k]} >/dev/null
done
: >"$out/uploads-times"
: >"$out/uploads-against-times"
for ((r = 1; r <= runs; r++)); do
    line=
    other=
    for k in 0 1 2 3; do
        # shellcheck disable=SC2086
        line+="$(run_once "$bin" "${names[k]}" ${words[k]}) "
        # shellcheck disable=SC2086
        [ -z "$against" ] || other+="$(run_once "$against" "against-${names[k]}" ${words[k]}) "
    done
    echo "$line" >>"$out/uploads-times"
    [ -z "$against" ] || echo "$other" >>"$out/uploads-against-times"
    log "  round $r: /long, /long /diz, the same at /threads=1: $line${against:+| against: $other}"
done
# The same bytes but the date line, which tells the time of each run.
undated() { grep -v '^Files as at ' "$1"; }
cmp -s <(undated "$out/uploads-plain.txt") <(undated "$out/uploads-plain1.txt") || die "/long differs at /threads=1"
cmp -s <(undated "$out/uploads-diz.txt") <(undated "$out/uploads-diz1.txt") || die "/long /diz differs at /threads=1"
col() { awk -v c="$1" '{print $c}' "${2:-$out/uploads-times}" | median 3; }
ratio() { awk -v a="$1" -v b="$2" '{printf "%.6f\n", $a / $b}' "${3:-$out/uploads-times}" | median 2; }
described=$(awk '/^u[0-9]/ && substr($0, 36) ~ /[^ \r]/' "$out/uploads-diz.txt" | wc -l)
threads=$(( $(nproc) < 8 ? $(nproc) : 8 ))
table() { # times-file binary
    local t=$1 program=$2 k
    local -a rss
    for k in 0 1 2 3; do
        # shellcheck disable=SC2086
        rss[k]=$(peak_rss "$program" ${words[k]})
    done
    echo "| words | default threads (s) | /threads=1 (s) | /threads=1 over default | peak RSS (KiB), default, /threads=1 |"
    echo "|---|---:|---:|---:|---:|"
    echo "| /long | $(col 1 "$t") | $(col 3 "$t") | $(ratio 3 1 "$t") | ${rss[0]}, ${rss[2]} |"
    echo "| /long /diz | $(col 2 "$t") | $(col 4 "$t") | $(ratio 4 2 "$t") | ${rss[1]}, ${rss[3]} |"
    echo "| /diz over without | $(ratio 2 1 "$t") | $(ratio 4 3 "$t") | | |"
}

echo
echo "lumbra2, $count copies of ${#sources[@]} real uploads in $folders folders, no descriptions file;"
echo "$(nproc) CPUs (default threads: $threads), $(uname -sr); medians of $runs interleaved rounds (warm cache)"
echo
[ -z "$against" ] || echo "$bin:"
[ -z "$against" ] || echo
table "$out/uploads-times" "$bin"
if [ -n "$against" ]; then
    cmp -s <(undated "$out/uploads-diz.txt") <(undated "$out/uploads-against-diz.txt") ||
        die "/long /diz differs from $against's"
    paste "$out/uploads-times" "$out/uploads-against-times" >"$out/uploads-both-times"
    echo
    echo "$against, each run right after the same of the first:"
    echo
    table "$out/uploads-against-times" "$against"
    echo
    echo "| the first over the second | default threads | /threads=1 |"
    echo "|---|---:|---:|"
    echo "| /long | $(ratio 1 5 "$out/uploads-both-times") | $(ratio 3 7 "$out/uploads-both-times") |"
    echo "| /long /diz | $(ratio 2 6 "$out/uploads-both-times") | $(ratio 4 8 "$out/uploads-both-times") |"
fi
echo
echo "$described uploads described from their FILE_ID.DIZ; the listings are the same bytes at either number of threads${against:+ and of either binary}."
