#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each, all at once, each on a scratch
# copy of its seed corpus (the corpus in fuzz/corpus/ never grows).
#   fuzz/run.sh SECONDS [BUILD_DIR]
# The ZIP targets are seeded as well with the members of the uploads in
# shared/testdata/legacy-zip (LUMBRA_LEGACY_ZIPS, or the folder beside the
# source tree or beside its folder of work trees) when it is there, and the
# LHA target with the uploads of shared/testdata/legacy-archives
# (LUMBRA_LEGACY_ARCHIVES, or found the same way).
# BUILD_DIR (default build-fuzz) is a build with -DLUMBRA_FUZZ=ON. Prints
# the executions of each target and whether it crashed; exits 1 when any
# target crashed, leaving its crash files in BUILD_DIR/fuzz-findings/<target>/.
set -u

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
    echo "usage: $0 SECONDS [BUILD_DIR]" >&2
    exit 2
fi
seconds=$1
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${2:-$here/../build-fuzz}" 2>/dev/null && pwd) || {
    echo "$0: no build folder ${2:-$here/../build-fuzz}" >&2
    exit 2
}
targets="parse_option_fuzz config_file_fuzz static_file_fuzz access_fuzz descriptions_fuzz entry_fuzz diz_fuzz outputs_fuzz zip_shrink_fuzz zip_implode_fuzz zip_archive_fuzz arc_decode_fuzz arc_archive_fuzz seven_zip_header_fuzz lzh_static_fuzz lha_lh1_fuzz larc_fuzz arj_fast_fuzz lha_archive_fuzz arj_archive_fuzz"

for t in $targets; do
    if [ ! -x "$build/fuzz/$t" ]; then
        echo "$0: $build/fuzz/$t is missing (configure with -DLUMBRA_FUZZ=ON and build)" >&2
        exit 2
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lumbra2-fuzz-run.XXXXXX")
findings="$build/fuzz-findings"
trap 'rm -rf "$work"' EXIT

uploads=
for d in "${LUMBRA_LEGACY_ZIPS:-}" "$here/../../shared/testdata/legacy-zip" "$here/../../../shared/testdata/legacy-zip"; do
    if [ -n "$d" ] && [ -f "$d/tnport03.zip" ]; then
        uploads=$d
        break
    fi
done
if [ -n "$uploads" ] && command -v python3 >/dev/null; then
    python3 "$here/zip_seeds.py" "$uploads" "$work/uploads"
fi
# The -lh1- uploads of shared/testdata/legacy-archives seed the LHA target.
for d in "${LUMBRA_LEGACY_ARCHIVES:-}" "$here/../../shared/testdata/legacy-archives" "$here/../../../shared/testdata/legacy-archives"; do
    if [ -n "$d" ] && [ -f "$d/DISKINFO.LZH" ]; then
        mkdir -p "$work/uploads/lha_archive_fuzz"
        cp "$d/"*.LZH "$work/uploads/lha_archive_fuzz/"
        break
    fi
done

pids=()
for t in $targets; do
    mkdir -p "$work/$t/corpus" "$work/$t/crash"
    cp "$here/corpus/$t/"* "$work/$t/corpus/"
    if [ -d "$work/uploads/$t" ]; then
        cp "$work/uploads/$t/"* "$work/$t/corpus/"
    fi
    # libarchive's 7z reader asks for large zeroed blocks from the counts a
    # damaged header declares and never touches them: memory is judged by
    # what the reader holds (the RSS limit), not by what it asks for.
    extra=()
    [ "$t" = diz_fuzz ] && extra=(-malloc_limit_mb=16384)
    (
        cd "$work/$t" &&
        "$build/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
            -rss_limit_mb=2048 "${extra[@]}" -max_len=4096 -artifact_prefix="$work/$t/crash/" \
            "$work/$t/corpus" >"$work/$t/log" 2>&1
    ) &
    pids+=($!)
done
for p in "${pids[@]}"; do
    wait "$p"
done

status=0
printf '%-20s %14s  %s\n' target executions result
for t in $targets; do
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log" | tail -1)
    crashes=$(find "$work/$t/crash" -type f | wc -l)
    if [ "$crashes" -gt 0 ] || [ -z "$execs" ]; then
        status=1
        mkdir -p "$findings/$t"
        cp "$work/$t/crash/"* "$findings/$t/" 2>/dev/null
        cp "$work/$t/log" "$findings/$t/log"
        printf '%-20s %14s  %s\n' "$t" "${execs:-?}" "CRASH ($crashes file(s), see $findings/$t)"
    else
        printf '%-20s %14s  %s\n' "$t" "$execs" "no crash"
    fi
done
exit $status
