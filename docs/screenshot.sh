#!/usr/bin/env bash
# Makes docs/sample-board.png, the README's picture of the sample board's
# web page: lumbra2 writes the page (/html=) for a trusted member, and
# headless Chromium (Debian's chromium) takes its picture.
#
#   bash docs/screenshot.sh [LUMBRA2]      # default build/lumbra2
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
bin=${1:-$repo/build/lumbra2}
work=$(mktemp -d /tmp/lumbra2-shot.XXXXXX)
trap 'rm -rf "$work"' EXIT

cd "$repo"
WAFFLE=examples/static TZ=UTC "$bin" /access=5 /group=3 /banner /totals /long /diz "/title=The sample board" \
    "/dest=$work/allfiles.txt" "/html=$work/allfiles.html" /url=https://bbs.example.org/files/ >/dev/null
sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync "--user-data-dir=$work/profile" "${sandbox[@]}" \
    --hide-scrollbars --window-size=960,900 "--screenshot=$here/sample-board.png" \
    "file://$work/allfiles.html" 2>/dev/null
echo "wrote $here/sample-board.png"
