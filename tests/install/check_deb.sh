#!/usr/bin/env bash
# Usage: check_deb.sh BUILD_DIR
#
# Builds the Debian package with `cpack -G DEB` from BUILD_DIR (into a
# scratch folder, so the build tree gains no package files) and checks it
# without installing it:
#   - the file is named lumbra2_<version>_<architecture>.deb;
#   - its control fields: Package lumbra2, Version 2.3.x, Architecture of
#     this machine, Section utils, a Maintainer with an address, a
#     Description with a summary and a long text, and a Depends field
#     computed by dpkg-shlibdeps (it names libc6 with a version);
#   - its contents: ./usr/bin/lumbra2 (mode 0755) and
#     ./usr/share/man/man1/lumbra2.1.gz (mode 0644), owned by root, and no
#     other files;
#   - the packaged lumbra2 runs: /h gives the banner first and status 0, and
#     the packaged manual page is a valid gzip file.
# Prints "ok" and exits 0 on success; prints what is wrong and exits 1
# otherwise (2 on a usage error).
set -euo pipefail

prog=check_deb
fail() {
    printf '%s: FAIL: %s\n' "$prog" "$*" >&2
    exit 1
}

if [ $# -ne 1 ]; then
    printf 'usage: %s BUILD_DIR\n' "$prog" >&2
    exit 2
fi

build_dir=$(cd "$1" 2>/dev/null && pwd) || fail "build directory '$1' does not exist"
[ -f "$build_dir/CPackConfig.cmake" ] ||
    fail "'$build_dir' holds no CPackConfig.cmake (is cmake/Packaging.cmake included?)"
for tool in cpack dpkg-deb dpkg-shlibdeps dpkg; do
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
[[ "$version" =~ ^2\.3\.[0-9]+(-[0-9A-Za-z.+~]+)?$ ]] ||
    fail "Version is '$version', expected 2.3.x"
host_arch=$(dpkg --print-architecture)
[ "$architecture" = "$host_arch" ] ||
    fail "Architecture is '$architecture', expected $host_arch"
[[ "$maintainer" =~ ^[^\<]*[^[:space:]\<][^\<]*\ \<[^@\>[:space:]]+@[^\>[:space:]]+\>$ ]] ||
    fail "Maintainer is '$maintainer', expected 'Name <address>'"
[ "$section" = utils ] || fail "Section is '$section', expected utils"
[ -n "$depends" ] || fail "Depends is empty (CPACK_DEBIAN_PACKAGE_SHLIBDEPS not on?)"
[[ "$depends" =~ (^|,\ *)libc6\ \(\>=\ [0-9] ]] ||
    fail "Depends is '$depends': no versioned libc6, so dpkg-shlibdeps did not compute it"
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
check_entry ./usr/bin/lumbra2 -rwxr-xr-x
check_entry ./usr/share/man/man1/lumbra2.1.gz -rw-r--r--
awk '$1 !~ /^d/ && $6 != "./usr/bin/lumbra2" && $6 != "./usr/share/man/man1/lumbra2.1.gz"' \
    "$work/contents" >"$work/extra"
if [ -s "$work/extra" ]; then
    cat "$work/extra" >&2
    fail "the package holds files besides lumbra2 and its manual page"
fi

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
gzip -t "$work/root/usr/share/man/man1/lumbra2.1.gz" 2>/dev/null ||
    fail "the packaged manual page is not a valid gzip file"

echo ok
