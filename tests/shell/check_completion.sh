#!/usr/bin/env bash
# Usage: check_completion.sh SOURCE_DIR
#
# Sources completions/lumbra2 in bash (after bash-completion's own helpers
# when they are installed, as a login shell on Debian has them), and calls
# its function the way bash does on a TAB, for a few command lines: with
# bash's own word breaks (which hold "=" and ":") and with none but the
# blanks. Each case checks the completions exactly and whether the cursor
# stays after them (no space after a word that ends in "=", or after a
# folder). With bash-completion installed, its loader must also find the
# file in a completions folder by the program's name.
# Prints "ok" and exits 0 on success; prints what is wrong and exits 1
# otherwise (2 on a usage error).
set -euo pipefail

prog=check_completion
fail() {
    printf '%s: FAIL: %s\n' "$prog" "$*" >&2
    exit 1
}

if [ $# -ne 1 ]; then
    printf 'usage: %s SOURCE_DIR\n' "$prog" >&2
    exit 2
fi
script=$(cd "$1" && pwd)/completions/lumbra2
[ -f "$script" ] || fail "'$script' not found"

work=$(mktemp -d "${TMPDIR:-/tmp}/lumbra2-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/board/areas" "$work/board/sub"
touch "$work/board/static" "$work/board/sub/a.txt" "$work/board/sub/b.cfg" "$work/board/sub/at:3.txt"

helpers=/usr/share/bash-completion/bash_completion
[ -f "$helpers" ] || helpers=

# Runs the completion function for the command line (cursor at its end)
# and prints the completions sorted, then "options:" and what compopt set.
complete_line() { # word-breaks line
    (
        cd "$work/board"
        # shellcheck disable=SC1090
        [ -z "$helpers" ] || . "$helpers"
        # shellcheck disable=SC1090
        . "$script"
        [[ $(complete -p lumbra2) == "complete -F _lumbra2 lumbra2" ]] ||
            echo "not registered: $(complete -p lumbra2)"
        # compopt works only inside a completion that bash runs itself.
        options=()
        compopt() { options+=("$*"); }
        COMP_WORDBREAKS=$1
        COMP_LINE=$2
        COMP_POINT=${#2}
        read -r -a COMP_WORDS <<<"$2"
        [[ $2 == *' ' ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        _lumbra2 lumbra2 "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        [ "${#COMPREPLY[@]}" -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
        echo "options: ${options[*]}"
    )
}

bash_breaks=$' \t\n"\'><=;|&(:'
blanks=$' \t\n'
every_word='--help
--quiet
--version
/access=
/advert=
/append
/banner
/bios
/charset=
/config=
/debug
/dest=
/dir=
/diz
/feed=
/group=
/hdirs
/hfiles
/html=
/json=
/long
/mailserv=
/new=
/nodirs
/pass
/plain
/priv=
/threads=
/time
/title=
/totals
/url=
/zip'

failures=0
check() { # name word-breaks line expected
    local got
    got=$(complete_line "$2" "$3" 2>&1)
    if [ "$got" != "$4" ]; then
        printf '%s: case "%s": line "%s"\n' "$prog" "$1" "$3" >&2
        diff -u <(printf '%s\n' "$4") <(printf '%s\n' "$got") >&2 || true
        failures=$((failures + 1))
    fi
}

check "every word, with nothing typed" "$bash_breaks" "lumbra2 " "$every_word
options: -o nospace"
check "a slash word" "$bash_breaks" "lumbra2 /de" "/debug
/dest=
options: -o nospace"
check "in capitals" "$bash_breaks" "lumbra2 /totals /DE" "/debug
/dest=
options: -o nospace"
check "a dash word" "$bash_breaks" "lumbra2 -t" "-threads=
-time
-title=
-totals
options: -o nospace"
check "no word ending in =" "$bash_breaks" "lumbra2 /z" "/zip
options: "
check "the long words" "$bash_breaks" "lumbra2 --" "--help
--quiet
--version
options: "
check "a long word after /-" "$bash_breaks" "lumbra2 /-q" "/-quiet
options: "
check "no long word after / alone" "$bash_breaks" "lumbra2 /h" "/hdirs
/hfiles
/html=
options: -o nospace"
check "nothing for a word without a lead" "$bash_breaks" "lumbra2 dest" "options: "
check "character sets after =" "$bash_breaks" "lumbra2 /charset=cp" "cp1252
cp437
cp850
options: "
check "character sets, = no word break" "$blanks" "lumbra2 -charset=U" "-charset=utf-8
options: "
check "file names after /dest=" "$bash_breaks" "lumbra2 /dest=sub/" "sub/a.txt
sub/at:3.txt
sub/b.cfg
options: -o filenames"
check "file names after /config=, = no word break" "$blanks" "lumbra2 /config=s" "/config=static
/config=sub
options: -o filenames"
check "file names after -json=" "$bash_breaks" "lumbra2 -json=st" "static
options: -o filenames"
check "folders only after /dir=" "$bash_breaks" "lumbra2 /dir=" "areas
sub
options: -o filenames"
check "a name with a colon, : a word break" "$bash_breaks" "lumbra2 /html=sub/at:" "3.txt
options: -o filenames"
check "nothing after a word that takes a number" "$bash_breaks" "lumbra2 /threads=" "options: "

# bash-completion finds the file by the program's name in a completions
# folder, as it finds the installed one, the first time lumbra2 is completed.
if [ -n "$helpers" ]; then
    mkdir -p "$work/user/completions"
    cp "$script" "$work/user/completions/lumbra2"
    loaded=$(
        # shellcheck disable=SC1090
        . "$helpers"
        BASH_COMPLETION_USER_DIR="$work/user" __load_completion lumbra2 && complete -p lumbra2
    ) || true
    [ "$loaded" = "complete -F _lumbra2 lumbra2" ] ||
        fail "bash-completion did not load the completion from a completions folder: '$loaded'"
else
    echo "$prog: bash-completion is not installed: its loading of the file is not tried"
fi

[ "$failures" -eq 0 ] || fail "$failures cases gave other completions"
echo ok
