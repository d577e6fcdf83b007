#!/usr/bin/env bash
# Usage: check_reproducible.sh SOURCE_DIR
#
# Builds the Debian package twice from the commit checked out in SOURCE_DIR
# (its HEAD; changes not committed do not count), each time from a fresh
# clone in a folder of its own, with a different time zone and locale, and
# SOURCE_DATE_EPOCH not set, so that cpack takes the time of the last
# commit. The two .deb files must be the same bytes, and every file in
# them must carry the commit's time. Packed once more with umask 027, the
# package must hold the same members, files and modes.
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
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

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
build second second/copy/of/the/tree 022 America/New_York C.UTF-8

members() { # deb folder: the archive members, unpacked, and the file list
    mkdir -p "$2"
    (cd "$2" && ar x "$1")
    dpkg-deb -c "$1" >"$2.contents"
}
if ! cmp -s "$work/first.deb" "$work/second.deb"; then
    members "$work/first.deb" "$work/ar/first"
    members "$work/second.deb" "$work/ar/second"
    diff -r "$work/ar/first" "$work/ar/second" >&2 || true
    diff -u "$work/ar/first.contents" "$work/ar/second.contents" >&2 || true
    ar tv "$work/first.deb" "$work/second.deb" >&2 || true
    fail "two builds of $commit gave different packages"
fi

# A packager with a stricter umask gets the same files with the same modes:
# only the modes that cpack gives the members of the .deb itself (which
# dpkg does not use) follow the umask.
if ! (cd "$work/second/copy/of/the/tree/build" && umask 027 && unset SOURCE_DATE_EPOCH &&
    cpack -G DEB -B "$work/umask027") >"$work/umask027.log" 2>&1; then
    cat "$work/umask027.log" >&2
    fail "cpack with umask 027 failed"
fi
members "$work/first.deb" "$work/ar/first"
members "$work/umask027"/*.deb "$work/ar/umask027"
if ! diff -r "$work/ar/first" "$work/ar/umask027" >&2 ||
    ! diff -u "$work/ar/first.contents" "$work/ar/umask027.contents" >&2; then
    fail "a package made with umask 027 holds other files or modes"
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
