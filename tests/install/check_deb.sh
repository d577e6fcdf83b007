#!/usr/bin/env bash
# Usage: check_deb.sh BUILD_DIR VERSION
#
# Builds the Debian package with `cpack -G DEB` from BUILD_DIR (into a
# scratch folder, so the build tree gains no package files) and checks it
# without installing it:
#   - the file is named lumbra2_<version>_<architecture>.deb;
#   - its control fields: Package lumbra2, Version VERSION, Architecture of
#     this machine, Section utils, a Maintainer with an address (not on
#     localhost), a Description with a summary and a long text, and a
#     Depends field computed by dpkg-shlibdeps (it names libc6 with a
#     version, and libarchive13);
#   - its contents: ./usr/bin/lumbra2 (mode 0755), the manual page, and
#     under ./usr/share/doc/lumbra2 the copyright file, changelog.gz,
#     README.md and the sample board (mode 0644), lintian's overrides and
#     the bash completion where bash-completion looks for it,
#     all owned by root, and no other files (no LICENSE: the copyright file
#     carries it);
#   - the copyright file is in Debian's machine-readable format and holds
#     the MIT (Expat) licence of LICENSE; the changelog's newest entry is
#     VERSION;
#   - lintian finds no error and no warning (overrides only with a reason
#     written beside them);
#   - the packaged lumbra2 has no .comment section and runs: /h gives the
#     banner first and status 0, and
#     the packaged manual page is a valid gzip file; unless
#     LUMBRA2_HARDENED=OFF in the environment, the packaged binary is
#     hardened (hardening.sh).
# Prints "ok" and exits 0 on success; prints what is wrong and exits 1
# otherwise (2 on a usage error).
set -euo pipefail

prog=check_deb
fail() {
    printf '%s: FAIL: %s\n' "$prog" "$*" >&2
    exit 1
}

if [ $# -ne 2 ]; then
    printf 'usage: %s BUILD_DIR VERSION\n' "$prog" >&2
    exit 2
fi
expected_version=$2
script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir="$script_dir/../.."

build_dir=$(cd "$1" 2>/dev/null && pwd) || fail "build directory '$1' does not exist"
[ -f "$build_dir/CPackConfig.cmake" ] ||
    fail "'$build_dir' holds no CPackConfig.cmake (is cmake/Packaging.cmake included?)"
for tool in cpack dpkg-deb dpkg-shlibdeps dpkg lintian; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lumbra2-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! (cd "$build_dir" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "cpack -G DEB in $build_dir failed"
fi

shopt -s nullglob
debs=("$work"/out/*.deb)
shopt -u nullglob
[ "${#debs[@]}" -eq 1 ] || {
    cat "$work/cpack.log" >&2
    fail "cpack made ${#debs[@]} .deb files, expected 1"
}
deb=${debs[0]}

field() {
    dpkg-deb -f "$deb" "$1" || fail "dpkg-deb -f could not read field $1"
}

package=$(field Package)
version=$(field Version)
architecture=$(field Architecture)
maintainer=$(field Maintainer)
section=$(field Section)
depends=$(field Depends)
description=$(field Description)

[ "$package" = lumbra2 ] || fail "Package is '$package', expected lumbra2"
[ "$version" = "$expected_version" ] ||
    fail "Version is '$version', expected $expected_version"
host_arch=$(dpkg --print-architecture)
[ "$architecture" = "$host_arch" ] ||
    fail "Architecture is '$architecture', expected $host_arch"
[[ "$maintainer" =~ ^[^\<]*[^[:space:]\<][^\<]*\ \<[^@\>[:space:]]+@[^\>[:space:]]+\>$ ]] ||
    fail "Maintainer is '$maintainer', expected 'Name <address>'"
[[ "$maintainer" =~ @(localhost|[^\>]*\.localdomain)\>$ ]] &&
    fail "Maintainer is '$maintainer', an address on localhost"
[ "$section" = utils ] || fail "Section is '$section', expected utils"
[ -n "$depends" ] || fail "Depends is empty (CPACK_DEBIAN_PACKAGE_SHLIBDEPS not on?)"
[[ "$depends" =~ (^|,\ *)libc6\ \(\>=\ [0-9] ]] ||
    fail "Depends is '$depends': no versioned libc6, so dpkg-shlibdeps did not compute it"
[[ "$depends" =~ (^|,\ *)libarchive13\ \(\>=\ [0-9] ]] ||
    fail "Depends is '$depends': no versioned libarchive13 (uploads' archives are read with it)"
summary=$(printf '%s\n' "$description" | head -n 1)
long_lines=$(printf '%s\n' "$description" | tail -n +2 | grep -c '[^[:space:]]' || true)
[ -n "$summary" ] || fail "Description has no summary line"
[ "$long_lines" -gt 0 ] || fail "Description has no long text after its summary"

expected_name="${package}_${version}_${architecture}.deb"
[ "$(basename "$deb")" = "$expected_name" ] ||
    fail "package file is '$(basename "$deb")', expected $expected_name"

# Contents: the two files, with their modes and owners, and only
# directories besides them.
dpkg-deb -c "$deb" >"$work/contents" || fail "dpkg-deb -c could not list $deb"
check_entry() { # path mode
    local line
    line=$(awk -v p="$1" '$6 == p' "$work/contents")
    [ -n "$line" ] || {
        cat "$work/contents" >&2
        fail "the package does not hold $1"
    }
    local -a columns
    read -r -a columns <<<"$line"
    [ "${columns[0]}" = "$2" ] || fail "$1 has mode ${columns[0]}, expected $2"
    [ "${columns[1]}" = root/root ] || fail "$1 is owned by ${columns[1]}, expected root/root"
}
doc=./usr/share/doc/lumbra2
check_entry ./usr/bin/lumbra2 -rwxr-xr-x
packaged=(./usr/share/man/man1/lumbra2.1.gz "$doc/copyright" "$doc/changelog.gz" "$doc/README.md"
    ./usr/share/lintian/overrides/lumbra2 ./usr/share/bash-completion/completions/lumbra2)
while IFS= read -r f; do
    packaged+=("$doc/$f")
done < <(cd "$source_dir" && find examples -type f -print)
for f in "${packaged[@]}"; do
    check_entry "$f" -rw-r--r--
done
printf '%s\n' ./usr/bin/lumbra2 "${packaged[@]}" | LC_ALL=C sort >"$work/expected-files"
awk '$1 !~ /^d/ { print $6 }' "$work/contents" | LC_ALL=C sort >"$work/files"
if ! cmp -s "$work/expected-files" "$work/files"; then
    diff -u "$work/expected-files" "$work/files" >&2 || true
    fail "the package does not hold exactly the expected files"
fi

# lintian: no error and no warning. Informational tags are shown in the
# log; every override has its reason, a comment opening its paragraph.
status=0
lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.out" 2>&1 || status=$?
if [ "$status" -ne 0 ] || grep -Eq '^[EW]: ' "$work/lintian.out"; then
    cat "$work/lintian.out" >&2
    fail "lintian found errors or warnings (status $status)"
fi
grep -E '^[IP]: ' "$work/lintian.out" || true

# The packaged files work, unpacked into the scratch folder.
dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x could not unpack $deb"
status=0
(cd "$work" && env -u WAFFLE timeout 20 "$work/root/usr/bin/lumbra2" /h) \
    </dev/null >"$work/stdout" 2>"$work/stderr" || status=$?
[ "$status" -eq 0 ] || {
    cat "$work/stderr" >&2
    fail "the packaged lumbra2 /h exited with status $status, expected 0"
}
banner='Lumbra v2.3 -- A File Listing Compiler for Waffle (LUMBRA2/h for info)'
[ "$(head -n 1 "$work/stdout")" = "$banner" ] ||
    fail "the packaged lumbra2 /h did not begin with the banner"
LC_ALL=C readelf -SW "$work/root/usr/bin/lumbra2" | grep -q ' \.comment ' &&
    fail "the packaged lumbra2 has a .comment section"
gzip -t "$work/root/usr/share/man/man1/lumbra2.1.gz" 2>/dev/null ||
    fail "the packaged manual page is not a valid gzip file"

overrides="$work/root/usr/share/lintian/overrides/lumbra2"
awk '!NF { reason = 0; next } /^#/ { reason = 1; next } !reason { printf "line %d: %s\n", NR, $0 }' \
    "$overrides" >"$work/bare-overrides"
if [ -s "$work/bare-overrides" ]; then
    cat "$work/bare-overrides" >&2
    fail "lintian overrides without a reason written above them"
fi

# The copyright file: Debian's machine-readable format, one Files stanza
# for the whole tree, and the licence text of LICENSE word for word.
copyright="$work/root/usr/share/doc/lumbra2/copyright"
[ "$(head -n 1 "$copyright")" = 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ] ||
    fail "the copyright file does not begin with the machine-readable Format line"
grep -qx 'Upstream-Name: lumbra2' "$copyright" || fail "the copyright file names no Upstream-Name lumbra2"
grep -qx 'Files: \*' "$copyright" || fail "the copyright file has no 'Files: *' stanza"
grep -qx 'Copyright: [0-9]\{4\}.* the lumbra2 authors' "$copyright" ||
    fail "the copyright file does not name the lumbra2 authors as holders"
grep -qx 'License: Expat' "$copyright" || fail "the copyright file does not give the Expat (MIT) licence"
sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" |
    sed 's/^$/./; s/^/ /' >"$work/licence.expected"
sed -n '/^ Permission is hereby granted/,$p' "$copyright" >"$work/licence.packaged"
if ! cmp -s "$work/licence.expected" "$work/licence.packaged"; then
    diff -u "$work/licence.expected" "$work/licence.packaged" >&2 || true
    fail "the copyright file's licence text is not that of LICENSE"
fi

# The changelog: Debian's format (lintian parsed it above), newest entry
# first and for this version, and the text of CHANGELOG.
changelog="$work/root/usr/share/doc/lumbra2/changelog.gz"
gzip -dc "$changelog" >"$work/changelog" 2>/dev/null || fail "the packaged changelog is not a valid gzip file"
cmp -s "$work/changelog" "$source_dir/CHANGELOG" || fail "the packaged changelog is not CHANGELOG"
[[ "$(head -n 1 "$work/changelog")" =~ ^lumbra2\ \($expected_version\)\  ]] ||
    fail "the changelog's newest entry is not version $expected_version"

if [ "${LUMBRA2_HARDENED:-ON}" != OFF ]; then
    # shellcheck source=hardening.sh
    . "$script_dir/hardening.sh"
    check_hardening "$work/root/usr/bin/lumbra2"
fi

echo ok
