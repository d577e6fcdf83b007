#!/usr/bin/env bash
# Usage: check_man.sh SOURCE_DIR
#
# Checks the manual page man/lumbra2.1 of the source tree:
#   - `groff -man -ww -z` accepts it without a single warning;
#   - `mandoc -T lint` finds nothing in it (only when mandoc is installed);
#   - it has the sections a user looks for;
#   - its OPTIONS tags document every option word of the help text, each
#     once, in the order of the help text, then the words the help text
#     does not name, and no other (tag lines are `.B /word` or
#     `.BI /word= value`);
#   - the help text it quotes is the program's help text.
# Prints "ok" and exits 0 on success; prints what is wrong and exits 1
# otherwise (2 on a usage error).
set -euo pipefail

prog=check_man
fail() {
    printf '%s: FAIL: %s\n' "$prog" "$*" >&2
    exit 1
}

if [ $# -ne 1 ]; then
    printf 'usage: %s SOURCE_DIR\n' "$prog" >&2
    exit 2
fi

page="$1/man/lumbra2.1"
[ -f "$page" ] || fail "manual page '$page' not found"
command -v groff >/dev/null 2>&1 || fail "groff is not installed"

work=$(mktemp -d "${TMPDIR:-/tmp}/lumbra2-man.XXXXXX")
trap 'rm -rf "$work"' EXIT

# groff: every warning enabled; any output at all is a fault.
status=0
LC_ALL=C groff -man -ww -z "$page" >"$work/groff.out" 2>&1 || status=$?
if [ "$status" -ne 0 ] || [ -s "$work/groff.out" ]; then
    cat "$work/groff.out" >&2
    fail "groff -man -ww -z $page: status $status, or it printed the warnings above"
fi

if command -v mandoc >/dev/null 2>&1; then
    status=0
    LC_ALL=C mandoc -T lint "$page" >"$work/mandoc.out" 2>&1 || status=$?
    if [ "$status" -ne 0 ] || [ -s "$work/mandoc.out" ]; then
        cat "$work/mandoc.out" >&2
        fail "mandoc -T lint $page: status $status, or it printed the messages above"
    fi
fi

for section in NAME SYNOPSIS DESCRIPTION OPTIONS "CONFIGURATION FILE" FILES \
    ENVIRONMENT "EXIT STATUS" EXAMPLES; do
    grep -Eq "^\\.SH \"?$section\"?\$" "$page" || fail "section '$section' is missing"
done

# The option words of the help text, in its order, then the help words,
# then the words the help text does not name.
expected_words='/advert=
/config=
/dir=
/dest=
/access=
/group=
/priv=
/mailserv=
/debug
/plain
/bios
/append
/hfiles
/hdirs
/pass
/nodirs
/banner
/time
/h
/help
/?
/new=
/totals
/long
/diz
/zip
/json=
/html=
/url=
/charset=
/title=
/feed=
/threads='
documented=$(grep -E '^\.BI? /[a-z?]+=?' "$page" | sed -E 's/^\.BI? (\/[a-z?]+=?).*/\1/')
if [ "$documented" != "$expected_words" ]; then
    diff -u <(printf '%s\n' "$expected_words") <(printf '%s\n' "$documented") >&2 || true
    fail "the OPTIONS tags do not document exactly the option words of the help text"
fi
# Every such line must be the tag of an item in OPTIONS.
awk '
    /^\.SH / { section = $0; sub(/^\.SH "?/, "", section); sub(/"$/, "", section) }
    /^\.BI? \/[a-z?]+=?/ {
        if (section != "OPTIONS" || previous !~ /^\.TP/)
            printf "line %d: %s\n", NR, $0
    }
    { previous = $0 }
' "$page" >"$work/stray"
if [ -s "$work/stray" ]; then
    cat "$work/stray" >&2
    fail "option word lines outside the OPTIONS tags (write them as .B \\&/word)"
fi

# The help text quoted in the page, as a reader sees it.
cp "$(dirname "${BASH_SOURCE[0]}")/help.txt" "$work/help.expected"
LC_ALL=C groff -man -Tascii -P-cbou -rLL=150n "$page" 2>/dev/null >"$work/page.txt" ||
    fail "groff could not render $page"
first=$(head -n 1 "$work/help.expected")
last=$(tail -n 1 "$work/help.expected")
awk -v first="$first" -v last="$last" '
    { line = $0; sub(/^ +/, "", line); sub(/ +$/, "", line) }
    !inside && line == first { inside = 1 }
    inside { print line }
    inside && line == last { exit }
' "$work/page.txt" >"$work/help.rendered"
if ! cmp -s "$work/help.expected" "$work/help.rendered"; then
    diff -u "$work/help.expected" "$work/help.rendered" >&2 || true
    fail "the help text in the page differs from the program's help text"
fi

echo ok
