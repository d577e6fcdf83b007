# What the benchmark scripts share; each sources it after reading its
# options: messages under the script's name, the checks of the binary and
# of the scratch folder, and the median of numbers one a line.

bench_name=$(basename "$0")
log() { echo "$bench_name: $*" >&2; }
die() { log "$*"; exit 1; }

# bin made absolute; it must be there.
check_bin() {
    case $bin in /*) ;; *) bin=$PWD/$bin ;; esac
    [ -x "$bin" ] || die "no lumbra2 binary at $bin (build it, or give --bin PATH)"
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
