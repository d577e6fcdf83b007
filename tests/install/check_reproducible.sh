#!/usr/bin/env bash
# Usage: check_reproducible.sh SOURCE_DIR
#
# Builds the Debian package twice from the commit checked out in SOURCE_DIR
# (its HEAD; changes not committed do not count), each time from a fresh
# clone in a folder of its own, with a different umask, time zone and
# locale, and SOURCE_DATE_EPOCH not set, so that cpack takes the time of
# the last commit. The two .deb files must be the same bytes, and every
# file in them must carry the commit's time.
# Exits 77 (skipped) when SOURCE_DIR is not a git work tree; prints "ok"
# and exits 0 on success; prints what is wrong and exits 1 otherwise (2 on
# a usage error).
set -euo pipefail

prog=check_reproducible
fail() {
    printf '%s: FAIL: %s\n' "$prog" "$*" >&2
    exit 1
}

if [ $# -ne 1 ]; then
    printf 'usage: %s SOURCE_DIR\n' "$prog" >&2
    exit 2
fi
source_dir=$1
for tool in git cmake cpack dpkg-deb tar; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
done
if ! git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "$prog: skipped: '$source_dir' is not a git work tree"
    exit 77
fi
commit=$(git -C "$source_dir" rev-parse HEAD)
epoch=$(git -C "$source_dir" log -1 --format=%ct "$commit")

work=$(mktemp -d "${TMPDIR:-/tmp}/lumbra2-repro.XXXXXX")
trap 'rm -rf "$work"' EXIT

build() { # name folder umask TZ LC_ALL
    local name=$1 src="$work/$2"
    shift
    git clone -q --no-hardlinks "$source_dir" "$src" >"$work/$name.log" 2>&1 &&
        git -C "$src" checkout -q --detach "$commit" >>"$work/$name.log" 2>&1 || {
        cat "$work/$name.log" >&2
        fail "could not clone $source_dir at $commit into $src"
    }
    if ! (
        umask "$2"
        export TZ=$3 LC_ALL=$4
        unset SOURCE_DATE_EPOCH
        cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=Release -DLUMBRA_TESTS=OFF &&
            cmake --build "$src/build" -j4 &&
            (cd "$src/build" && cpack -G DEB -B "$src/out")
    ) >>"$work/$name.log" 2>&1; then
        cat "$work/$name.log" >&2
        fail "the build in $src failed"
    fi
    local debs=("$src"/out/*.deb)
    [ -f "${debs[0]}" ] || fail "no .deb in $src/out"
    cp "${debs[0]}" "$work/$name.deb"
}
build first first 022 UTC C
build second second/copy/of/the/tree 027 America/New_York C.UTF-8

if ! cmp -s "$work/first.deb" "$work/second.deb"; then
    for deb in first second; do
        mkdir -p "$work/ar/$deb"
        (cd "$work/ar/$deb" && ar x "$work/$deb.deb")
        dpkg-deb -c "$work/$deb.deb" >"$work/ar/$deb.contents"
    done
    diff -r "$work/ar/first" "$work/ar/second" >&2 || true
    diff -u "$work/ar/first.contents" "$work/ar/second.contents" >&2 || true
    fail "two builds of $commit gave different packages"
fi

# Every member of the data archive carries the commit's time.
expected_time=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
dpkg-deb --fsys-tarfile "$work/first.deb" | TZ=UTC tar -tv --full-time >"$work/times"
awk -v t="$expected_time" '$4 " " $5 != t' "$work/times" >"$work/other-times"
if [ -s "$work/other-times" ]; then
    cat "$work/other-times" >&2
    fail "package members not dated $expected_time, the time of the last commit"
fi

echo ok
