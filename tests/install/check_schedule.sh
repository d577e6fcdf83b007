#!/usr/bin/env bash
# Usage: check_schedule.sh BUILD_DIR [SOURCE_DIR]
#
# Checks the examples of scheduled runs as a plain install puts them under
# share/doc/lumbra2/examples/schedule, in a scratch prefix:
#   - `systemd-analyze verify` accepts lumbra2.service and lumbra2.timer,
#     copied with ExecStart naming the installed program (the scratch
#     prefix has it where the package has /usr/bin/lumbra2), and with the
#     manual page of Documentation= found in the scratch prefix; the units
#     keep the settings a packaged nightly run needs (a oneshot service as
#     the board's user, sandboxed, writing only the listing's folder; a
#     nightly timer that catches up and spreads its start);
#   - the cron.d file has one job line, run as a user, under `flock -n`,
#     with --quiet; run as cron runs it (sh -c, the program and paths of
#     the scratch prefix and the sample board in place of the board's), it
#     writes nothing and lists the board, and with the lock already held it
#     does not run.
# Without systemd-analyze (the systemd package) the unit checks are
# skipped with a message and the script exits 77 after the cron checks.
# Prints "ok" and exits 0 on success; prints what is wrong and exits 1
# otherwise (2 on a usage error).
set -euo pipefail

prog=check_schedule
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
[ -f "$build_dir/cmake_install.cmake" ] ||
    fail "'$build_dir' holds no cmake_install.cmake (not a configured build tree?)"

work=$(mktemp -d "${TMPDIR:-/tmp}/lumbra2-schedule.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
if ! cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    fail "cmake --install $build_dir --prefix $prefix failed"
fi
doc="$prefix/share/doc/lumbra2"
schedule="$doc/examples/schedule"
for f in lumbra2.service lumbra2.timer lumbra2.cron; do
    [ -f "$schedule/$f" ] || fail "$f was not installed under share/doc/lumbra2/examples/schedule"
done

# The settings a unit must have: "Key=value" lines as written.
require() { # file line...
    local file=$1 line
    shift
    for line in "$@"; do
        grep -Fqx -- "$line" "$file" || fail "$(basename "$file") has no line '$line'"
    done
}
require "$schedule/lumbra2.service" Type=oneshot NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes \
    PrivateTmp=yes PrivateDevices=yes RestrictAddressFamilies=none
grep -Eq '^User=[a-z_][a-z0-9_-]*$' "$schedule/lumbra2.service" || fail "lumbra2.service names no User="
[ "$(grep -c '^ExecStart=/usr/bin/lumbra2 ' "$schedule/lumbra2.service")" -eq 1 ] ||
    fail "lumbra2.service has no one ExecStart=/usr/bin/lumbra2 line"
# The listing's folder, the one that is writable, is the folder of /dest=.
dest=$(sed -n 's|^ExecStart=.* /dest=\([^ ]*\).*|\1|p' "$schedule/lumbra2.service")
[ -n "$dest" ] || fail "lumbra2.service's ExecStart gives no /dest="
require "$schedule/lumbra2.service" "ReadWritePaths=$(dirname "$dest")"
require "$schedule/lumbra2.timer" Persistent=true WantedBy=timers.target
grep -Eq '^OnCalendar=\*-\*-\* [0-9]{2}:[0-9]{2}:[0-9]{2}$' "$schedule/lumbra2.timer" ||
    fail "lumbra2.timer has no nightly OnCalendar="
grep -Eq '^RandomizedDelaySec=[1-9]' "$schedule/lumbra2.timer" || fail "lumbra2.timer has no RandomizedDelaySec="

# The cron.d file: variables, comments and one job line of six fields
# before the command: minute hour day month weekday user.
jobs=$(grep -Ev '^(#|$|[A-Z_]+=)' "$schedule/lumbra2.cron")
[ "$(printf '%s\n' "$jobs" | wc -l)" -eq 1 ] || fail "lumbra2.cron holds other lines than one job"
read -r _ _ _ _ _ user command <<<"$jobs"
[[ $user =~ ^[a-z_][a-z0-9_-]*$ ]] || fail "the job of lumbra2.cron names no user ('$user')"
[[ $command =~ ^flock\ -n\ ([^ ]+)\ /usr/bin/lumbra2\ (.*--quiet.*)$ ]] ||
    fail "the job of lumbra2.cron is not 'flock -n LOCK /usr/bin/lumbra2 ... --quiet ...': $command"
lock=${BASH_REMATCH[1]}
# As cron runs it, on the sample board copied to a scratch folder.
cp -r "$doc/examples" "$work/examples"
scratch_command=${command//"$lock"/"$work/lock"}
scratch_command=${scratch_command//\/usr\/bin\/lumbra2/"$prefix/bin/lumbra2"}
scratch_command=${scratch_command//"$dest"/"$work/allfiles.txt"}
status=0
(cd "$work" && env -i PATH=/usr/bin:/bin WAFFLE=examples/static sh -c "$scratch_command") \
    </dev/null >"$work/out" 2>&1 || status=$?
if [ "$status" -ne 0 ] || [ -s "$work/out" ]; then
    cat "$work/out" >&2
    fail "the job of lumbra2.cron gave status $status (expected 0) or wrote something"
fi
grep -q '^Directory of examples' "$work/allfiles.txt" 2>/dev/null ||
    fail "the job of lumbra2.cron wrote no listing of the sample board"
rm "$work/allfiles.txt"
status=0
(cd "$work" && flock "$work/lock" env -i PATH=/usr/bin:/bin WAFFLE=examples/static sh -c "$scratch_command") \
    </dev/null >"$work/out" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "the job of lumbra2.cron ran although the lock was held"
[ ! -e "$work/allfiles.txt" ] || fail "the job of lumbra2.cron wrote a listing although the lock was held"

if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "$prog: systemd-analyze is not installed (the systemd package): the units are not verified"
    exit 77
fi
mkdir "$work/units"
sed "s|^ExecStart=/usr/bin/lumbra2 |ExecStart=$prefix/bin/lumbra2 |" "$schedule/lumbra2.service" \
    >"$work/units/lumbra2.service"
cp "$schedule/lumbra2.timer" "$work/units/"
man_option=--man=yes
if ! command -v man >/dev/null 2>&1; then
    echo "$prog: man is not installed: Documentation= is not checked"
    man_option=--man=no
fi
status=0
MANPATH="$prefix/share/man" systemd-analyze verify "$man_option" \
    "$work/units/lumbra2.service" "$work/units/lumbra2.timer" >"$work/verify.out" 2>&1 || status=$?
if [ "$status" -ne 0 ] || [ -s "$work/verify.out" ]; then
    cat "$work/verify.out" >&2
    fail "systemd-analyze verify: status $status, or the complaints above"
fi

echo ok
