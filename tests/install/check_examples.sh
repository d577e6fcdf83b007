#!/usr/bin/env bash
# Usage: check_examples.sh BUILD_DIR [SOURCE_DIR]
#
# Runs the example commands of README.md and of the manual page as they
# are written there, against the sample board, so that an example that no
# longer works breaks this check. The examples are taken from the files
# each time: the README's indented code blocks and the page's .EX blocks.
# Of these,
#   - a block with crontab or cron.d lines runs each job's command, with
#     the block's variable lines as its environment;
#   - a block of "$ command" lines runs each and compares what it writes
#     with the lines that follow it;
#   - any other block runs each line that starts the program (lumbra2,
#     also by a path such as /usr/bin/lumbra2 or build/lumbra2), in bash
#     with -e and pipefail, leaving out the parts of the line joined with
#     && that build or install (cmake, apt-get, cpack).
# Every run must end with status 0 and write nothing on standard error.
# The absolute paths of the examples are taken inside a scratch root: the
# build installed under ROOT/usr/local (and ROOT/usr/bin, ROOT/usr/share
# naming the same files), the boards /srv/waffle and /srv/bbs copies of
# the sample board, a web site's folder /srv/www, /var/log, /run/lock and
# /tmp/lumbra2* in the root, ~ its home; relative paths are taken in a folder that stands for the top
# of the source tree (the sample board and build/lumbra2).
# Prints "ok" and exits 0 on success; prints what is wrong and exits 1
# otherwise (2 on a usage error).
set -euo pipefail

prog=check_examples
fail() {
    printf '%s: FAIL: %s\n' "$prog" "$*" >&2
    exit 1
}

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    printf 'usage: %s BUILD_DIR [SOURCE_DIR]\n' "$prog" >&2
    exit 2
fi
build_dir=$(cd "$1" && pwd)
script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "${2:-"$script_dir/../.."}" && pwd)
[ -x "$build_dir/lumbra2" ] || fail "'$build_dir' holds no built lumbra2"

# The root's path is short: an example's option word holds up to 79
# characters, and the mail-server example names two files in the root.
root=$(mktemp -d /tmp/lXXXXXX)
trap 'rm -rf "$root"' EXIT
work="$root/.check"
mkdir "$work"

# The scratch root.
mkdir -p "$root/usr/bin" "$root/usr/share/doc" "$root/var/log" "$root/run/lock" "$root/tmp" "$root/home" \
    "$root/src/build" "$root/srv/www"
if ! cmake --install "$build_dir" --prefix "$root/usr/local" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    fail "cmake --install $build_dir --prefix $root/usr/local failed"
fi
ln -s ../local/bin/lumbra2 "$root/usr/bin/lumbra2"
ln -s ../../local/share/doc/lumbra2 "$root/usr/share/doc/lumbra2"
cp -r "$source_dir/examples" "$root/src/"
ln -s "$build_dir/lumbra2" "$root/src/build/lumbra2"
for board in waffle bbs; do
    mkdir -p "$root/srv/$board/mail"
    cp -r "$source_dir/examples/area" "$root/srv/$board/files"
    printf 'files: %s\r\nfileacc: @access\r\nfileinfo: @files\r\n' "$root/srv/$board/files" \
        >"$root/srv/$board/static"
    printf 'The file list of the board\r\n' >"$root/srv/$board/mail/head.txt"
    printf 'The areas below\r\n' >"$root/srv/$board/mail/sub.txt"
done

# The examples: "BLOCK file:line" and then the block's lines, one record a
# line, the manual page's escapes read and its continued lines joined.
{
    awk -v file=README.md '
        /^    / { if (!inside) print "BLOCK " file ":" NR; inside = 1; sub(/^ +/, ""); print "LINE " $0; next }
        { inside = 0 }
    ' "$source_dir/README.md"
    awk -v file=man/lumbra2.1 '
        /^\.EX/ { print "BLOCK " file ":" NR; inside = 1; held = ""; next }
        /^\.EE/ { inside = 0; next }
        inside {
            line = $0
            gsub(/\\-/, "-", line); gsub(/\\\(aq/, "\047", line); gsub(/\\\(dq/, "\"", line)
            gsub(/\\&/, "", line); gsub(/\\e/, "\\", line)
            if (line ~ /\\$/) { sub(/\\$/, "", line); held = held line; next }
            print "LINE " held line; held = ""
        }
    ' "$source_dir/man/lumbra2.1"
} >"$work/blocks"

# A command with the scratch root in place of the absolute paths.
scratch() {
    printf '%s\n' "$1" |
        sed -E "s#(^|[[:space:]=,'\"(<>])/(srv/|var/|usr/|run/|etc/|tmp/lumbra2)#\\1$root/\\2#g"
}

# The program as a command: first on the line, after a blank, a folder or
# an opening quote of sh -c; not a word inside a text such as JSON's.
program='(^|[[:space:]/('\''])lumbra2([[:space:]'\'']|$)'
cron='^([0-9*/,-]+[[:space:]]+){5}'
runs=0
failures=0
# Runs one example: the command line, the environment (NAME=value words),
# the expected standard output or "-" when it is not checked, and where it
# came from.
run_example() { # where command expected env...
    local where=$1 command=$2 expected=$3
    shift 3
    local status=0
    (cd "$root/src" && env -i HOME="$root/home" PATH="$root/usr/bin:/usr/bin:/bin" TZ=UTC "$@" \
        bash -c "set -eo pipefail; $(scratch "$command")") \
        </dev/null >"$work/out" 2>"$work/err" || status=$?
    runs=$((runs + 1))
    if [ "$status" -ne 0 ] || [ -s "$work/err" ] || { [ "$expected" != - ] && [ "$(cat "$work/out")" != "$expected" ]; }; then
        printf '%s: %s: status %d: %s\n' "$prog" "$where" "$status" "$command" >&2
        sed 's/^/  stderr: /' "$work/err" >&2
        [ "$expected" = - ] || diff -u <(printf '%s\n' "$expected") "$work/out" | sed 's/^/  /' >&2 || true
        failures=$((failures + 1))
    fi
}

# The commands of a block that builds nothing, without the parts that do.
without_builds() {
    local line=$1 part
    local -a parts
    while [[ $line == *' && '* ]]; do
        parts+=("${line%% && *}")
        line=${line#* && }
    done
    parts+=("$line")
    local joined=""
    for part in "${parts[@]}"; do
        part=${part#sudo }
        [[ $part =~ ^(cmake|apt-get|cpack)[[:space:]] ]] && continue
        joined+=${joined:+ && }$part
    done
    printf '%s' "$joined"
}

run_block() { # where lines...
    local where=$1
    shift
    local line env=() dollar=0 is_cron=0
    for line in "$@"; do
        [[ $line == '$ '* ]] && dollar=1
        [[ $line =~ $cron ]] && is_cron=1
    done
    if [ "$is_cron" -eq 1 ]; then
        for line in "$@"; do
            if [[ $line =~ ^[A-Z_]+=[^[:space:]]*$ ]]; then
                env+=("$(scratch "$line")")
            elif [[ $line =~ $cron ]]; then
                [[ $line =~ ^([^[:space:]]+[[:space:]]+){5}(.*)$ ]]
                local command=${BASH_REMATCH[2]}
                # A cron.d line names the user before the command.
                if [[ $command =~ ^([a-z_][a-z0-9_-]*)[[:space:]]+(.*)$ && ${BASH_REMATCH[1]} != flock &&
                    ${BASH_REMATCH[1]} != lumbra2 ]]; then
                    command=${BASH_REMATCH[2]}
                fi
                run_example "$where" "$command" - "${env[@]}"
            fi
        done
    elif [ "$dollar" -eq 1 ]; then
        local command="" expected=""
        for line in "$@" '$ '; do
            if [[ $line == '$ '* ]]; then
                [ -z "$command" ] || run_example "$where" "$command" "${expected%$'\n'}"
                command=${line#'$ '}
                expected=""
            else
                expected+="$line"$'\n'
            fi
        done
    else
        for line in "$@"; do
            [[ $line =~ $program ]] || continue
            [[ $line == man\ * ]] && continue
            run_example "$where" "$(without_builds "$line")" -
        done
    fi
}

where=""
lines=()
while IFS= read -r record; do
    case $record in
    "BLOCK "*)
        [ -z "$where" ] || run_block "$where" "${lines[@]}"
        where=${record#BLOCK }
        lines=()
        ;;
    "LINE "*) lines+=("${record#LINE }") ;;
    esac
done <"$work/blocks"
[ -z "$where" ] || run_block "$where" "${lines[@]}"

[ "$runs" -gt 0 ] || fail "no example command was found in README.md or man/lumbra2.1"
[ "$failures" -eq 0 ] || fail "$failures of $runs example commands did not work as written"
echo "ok ($runs example commands)"
