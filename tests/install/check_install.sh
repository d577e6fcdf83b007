#!/usr/bin/env bash
# Usage: check_install.sh BUILD_DIR [SOURCE_DIR]
#
# Installs the built tree into a scratch prefix with `cmake --install` and
# checks what lands there:
#   - exactly bin/lumbra2 and share/man/man1/lumbra2.1.gz are installed;
#   - the installed lumbra2 answers the help words with the banner and the
#     16-line help text on standard output, nothing on standard error, and
#     exit status 0;
#   - the manual page gunzips to man/lumbra2.1 of the source tree and was
#     compressed without a file name or time stamp (gzip -n).
# SOURCE_DIR defaults to the tree this script lives in.
# Prints "ok" and exits 0 on success; prints what is wrong and exits 1
# otherwise (2 on a usage error).
set -euo pipefail

prog=check_install
fail() {
    printf '%s: FAIL: %s\n' "$prog" "$*" >&2
    exit 1
}

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    printf 'usage: %s BUILD_DIR [SOURCE_DIR]\n' "$prog" >&2
    exit 2
fi

build_dir=$1
script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=${2:-"$script_dir/../.."}
man_src="$source_dir/man/lumbra2.1"

[ -d "$build_dir" ] || fail "build directory '$build_dir' does not exist"
[ -f "$build_dir/cmake_install.cmake" ] ||
    fail "'$build_dir' holds no cmake_install.cmake (not a configured build tree?)"
[ -f "$man_src" ] || fail "manual page source '$man_src' not found"

work=$(mktemp -d "${TMPDIR:-/tmp}/lumbra2-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

if ! cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    fail "cmake --install $build_dir --prefix $prefix failed"
fi

# Exactly the two files of the package, nothing else (no test programs,
# no headers or libraries of test frameworks).
expected_files=$'bin/lumbra2\nshare/man/man1/lumbra2.1.gz'
actual_files=$(cd "$prefix" && find . \( -type f -o -type l \) -print | sed 's|^\./||' | LC_ALL=C sort)
if [ "$actual_files" != "$expected_files" ]; then
    printf 'expected files:\n%s\ninstalled files:\n%s\n' "$expected_files" "$actual_files" >&2
    fail "the install prefix does not hold exactly the expected files"
fi

exe="$prefix/bin/lumbra2"
[ -x "$exe" ] || fail "$exe is not executable"

# The banner, an empty line, then the help text.
{
    printf 'Lumbra v2.3 -- A File Listing Compiler for Waffle (LUMBRA2/h for info)\n\n'
    cat "$script_dir/help.txt"
} >"$work/expected"

# The help words need neither the static file nor a terminal; run from an
# empty folder with WAFFLE unset so that nothing of the caller's setup counts.
mkdir "$work/run"
for word in /h -h /help -help '/?' '-?' /HELP; do
    status=0
    (cd "$work/run" && env -u WAFFLE timeout 20 "$exe" "$word") \
        </dev/null >"$work/stdout" 2>"$work/stderr" || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$work/stderr" >&2
        fail "'lumbra2 $word' exited with status $status, expected 0"
    fi
    if ! cmp -s "$work/expected" "$work/stdout"; then
        diff -u "$work/expected" "$work/stdout" >&2 || true
        fail "'lumbra2 $word' did not write the banner and the help text exactly"
    fi
    if [ -s "$work/stderr" ]; then
        cat "$work/stderr" >&2
        fail "'lumbra2 $word' wrote on standard error"
    fi
done

# The manual page.
man_gz="$prefix/share/man/man1/lumbra2.1.gz"
[ -f "$man_gz" ] || fail "$man_gz was not installed"
gzip -t "$man_gz" 2>"$work/gzip.err" || {
    cat "$work/gzip.err" >&2
    fail "$man_gz is not a valid gzip file"
}
gzip -dc "$man_gz" >"$work/lumbra2.1"
cmp -s "$work/lumbra2.1" "$man_src" ||
    fail "$man_gz does not gunzip to $man_src (stale build?)"

# gzip header: bytes 0-1 magic, 3 flags (bit 3 = stored file name),
# 4-7 modification time; `gzip -n` leaves no name and a zero time.
read -r -a header < <(od -A n -t u1 -N 8 "$man_gz")
[ "${#header[@]}" -eq 8 ] || fail "$man_gz is too short for a gzip header"
[ $(( header[3] & 8 )) -eq 0 ] || fail "$man_gz stores a file name (not compressed with gzip -n)"
[ "${header[4]}${header[5]}${header[6]}${header[7]}" = 0000 ] ||
    fail "$man_gz stores a time stamp (not compressed with gzip -n)"

echo ok
