# What the benchmark scripts share; each sources it after reading its
# options: messages under the script's name, the checks of the binaries and
# of the scratch folder, the timed runs on a tree, and the median of
# numbers one a line.

bench_name=$(basename "$0")
log() { echo "$bench_name: $*" >&2; }
die() { log "$*"; exit 1; }

# bin made absolute; it must be there.
check_bin() {
    case $bin in /*) ;; *) bin=$PWD/$bin ;; esac
    [ -x "$bin" ] || die "no lumbra2 binary at $bin (build it, or give --bin PATH)"
}

# old and bin (the new build) made absolute; both must be there.
check_old_and_new() {
    check_bin
    local new=$bin
    bin=$old
    [ -n "$bin" ] || die "--old PATH is needed"
    check_bin
    old=$bin
    bin=$new
}

# GNU time, for the peak memory.
check_time() {
    [ -x /usr/bin/time ] || die "/usr/bin/time (GNU time, Debian package 'time') is needed"
}

# scratch made absolute, without a trailing "/", and in lower case (lumbra2
# lower-cases its option words); out=$scratch/out made.
use_scratch() {
    case $scratch in /*) ;; *) scratch=$PWD/$scratch ;; esac
    scratch=${scratch%/}
    [ "$scratch" = "${scratch,,}" ] || die "--scratch must be lower case (lumbra2 lower-cases its option words)"
    out=$scratch/out
    mkdir -p "$out"
}

# The median of the numbers on standard input, with $1 decimals (4 unless
# given).
median() {
    sort -g | awk -v d="${1:-4}" '{v[NR] = $1}
        END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.*f", d, m}'
}

# The seconds from $1 to $2, as $EPOCHREALTIME gives them: it costs no
# fork, so only the program itself is inside the window.
elapsed() {
    echo "$1 $2" | awk '{printf "%.6f\n", $2 - $1}'
}

# One timed run of the lumbra2 binary $1 on $area (with $static) and the
# words after it; prints the wall time in seconds.
timed_lumbra2() {
    local binary=$1 t0 t1 rc=0
    shift
    t0=$EPOCHREALTIME
    TZ=UTC WAFFLE=$static setsid -w "$binary" "/dir=$area" "/dest=$out/listing.txt" \
        /access=5 /group=3 "$@" >"$out/console.txt" 2>"$out/stderr.txt" </dev/null || rc=$?
    t1=$EPOCHREALTIME
    [ $rc = 0 ] || { cat "$out/stderr.txt" >&2; die "$binary ended with status $rc"; }
    elapsed "$t0" "$t1"
}

# One timed run of the floor program $floor_bin on $area at $floor_threads.
timed_floor() {
    local t0 t1
    t0=$EPOCHREALTIME
    setsid -w "$floor_bin" --threads "$floor_threads" --access 5 --group 3 "$area" </dev/null
    t1=$EPOCHREALTIME
    elapsed "$t0" "$t1"
}

# One timed run of find over $area, the walk that stats every entry.
timed_find() {
    local t0 t1
    t0=$EPOCHREALTIME
    TZ=UTC setsid -w find "$area" -printf '%p %s %TY-%Tm-%Td\n' >"$out/find.txt" </dev/null
    t1=$EPOCHREALTIME
    elapsed "$t0" "$t1"
}
