#!/usr/bin/env bash
# Usage: check_install.sh BUILD_DIR [SOURCE_DIR]
#
# Installs the built tree into a scratch prefix with `cmake --install` and
# checks what lands there:
#   - exactly bin/lumbra2, share/man/man1/lumbra2.1.gz, the bash completion
#     share/bash-completion/completions/lumbra2 and, under
#     share/doc/lumbra2, README.md, LICENSE, changelog.gz and the sample
#     board and scheduling examples examples/ are installed, the documents,
#     the completion and the examples as they stand in the source tree;
#   - the installed lumbra2 has no .comment section, and answers the help
#     words with the banner and the 16-line help text on standard output,
#     nothing on standard error, and exit status 0;
#   - the installed sample board gives a listing when tried from the doc
#     folder, as the README says;
#   - the manual page and the changelog gunzip to man/lumbra2.1 and
#     CHANGELOG of the source tree and were compressed without a file name
#     or time stamp (gzip -n);
#   - unless LUMBRA2_HARDENED=OFF in the environment (a sanitizer build),
#     the installed binary is hardened (hardening.sh).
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

# Exactly the files of the package, nothing else (no test programs, no
# headers or libraries of test frameworks).
doc=share/doc/lumbra2
expected_files=$(
    {
        printf '%s\n' bin/lumbra2 share/man/man1/lumbra2.1.gz share/bash-completion/completions/lumbra2 \
            "$doc/README.md" "$doc/LICENSE" "$doc/changelog.gz"
        (cd "$source_dir" && find examples -type f -print) | sed "s|^|$doc/|"
    } | LC_ALL=C sort
)
actual_files=$(cd "$prefix" && find . \( -type f -o -type l \) -print | sed 's|^\./||' | LC_ALL=C sort)
if [ "$actual_files" != "$expected_files" ]; then
    printf 'expected files:\n%s\ninstalled files:\n%s\n' "$expected_files" "$actual_files" >&2
    fail "the install prefix does not hold exactly the expected files"
fi

exe="$prefix/bin/lumbra2"
[ -x "$exe" ] || fail "$exe is not executable"
LC_ALL=C readelf -SW "$exe" | grep -q ' \.comment ' && fail "$exe has a .comment section"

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

# The sample board, tried from the installed doc folder with the listing
# thrown away: the console text and a complete run.
status=0
(cd "$prefix/$doc" && env WAFFLE=examples/static timeout 20 "$exe" /dest=/dev/null) \
    </dev/null >"$work/stdout" 2>"$work/stderr" || status=$?
if [ "$status" -ne 0 ] || [ -s "$work/stderr" ]; then
    cat "$work/stderr" >&2
    fail "the installed sample board gave status $status (expected 0) or wrote on standard error"
fi
grep -qx 'examples/area  access=1, priv=0, done' "$work/stdout" || {
    cat "$work/stdout" >&2
    fail "the installed sample board's root was not listed"
}

# The compressed documents: each gunzips to its source, and its gzip
# header (bytes 0-1 magic, 3 flags with bit 3 for a stored file name, 4-7
# modification time) holds no name and a zero time, as `gzip -n` leaves it.
check_gzip() { # installed-file source
    [ -f "$1" ] || fail "$1 was not installed"
    gzip -t "$1" 2>"$work/gzip.err" || {
        cat "$work/gzip.err" >&2
        fail "$1 is not a valid gzip file"
    }
    gzip -dc "$1" >"$work/gunzipped"
    cmp -s "$work/gunzipped" "$2" || fail "$1 does not gunzip to $2 (stale build?)"
    local -a header
    read -r -a header < <(od -A n -t u1 -N 8 "$1")
    [ "${#header[@]}" -eq 8 ] || fail "$1 is too short for a gzip header"
    [ $(( header[3] & 8 )) -eq 0 ] || fail "$1 stores a file name (not compressed with gzip -n)"
    [ "${header[4]}${header[5]}${header[6]}${header[7]}" = 0000 ] ||
        fail "$1 stores a time stamp (not compressed with gzip -n)"
}
check_gzip "$prefix/share/man/man1/lumbra2.1.gz" "$man_src"
check_gzip "$prefix/$doc/changelog.gz" "$source_dir/CHANGELOG"

# The plain documents, the completion and the board, byte for byte.
for f in README.md LICENSE; do
    cmp -s "$prefix/$doc/$f" "$source_dir/$f" || fail "$doc/$f differs from $f of the source tree"
done
cmp -s "$prefix/share/bash-completion/completions/lumbra2" "$source_dir/completions/lumbra2" ||
    fail "the installed bash completion differs from completions/lumbra2"
diff -r "$source_dir/examples" "$prefix/$doc/examples" >"$work/examples.diff" || {
    cat "$work/examples.diff" >&2
    fail "$doc/examples differs from examples/ of the source tree"
}

if [ "${LUMBRA2_HARDENED:-ON}" != OFF ]; then
    # shellcheck source=hardening.sh
    . "$script_dir/hardening.sh"
    check_hardening "$exe"
fi

echo ok
