#!/usr/bin/env bash
# Usage: check_no_googletest.sh SOURCE_DIR
#
# Configures SOURCE_DIR as on a machine without GoogleTest (find_package is
# told not to find it) in a scratch build folder and checks that:
#   - the configure succeeds and says that the tests are off;
#   - the program alone builds, and lists the sample board;
#   - the README's test run, `ctest --no-tests=error`, fails and says that
#     GoogleTest is missing, rather than passing with nothing tested;
#   - with -DLUMBRA_TESTS=OFF the configure says so and the same ctest
#     fails too, finding no test.
# Prints "ok" and exits 0 on success; prints what is wrong and exits 1
# otherwise (2 on a usage error).
set -euo pipefail

prog=check_no_googletest
fail() {
    printf '%s: FAIL: %s\n' "$prog" "$*" >&2
    exit 1
}

if [ $# -ne 1 ]; then
    printf 'usage: %s SOURCE_DIR\n' "$prog" >&2
    exit 2
fi
source_dir=$(cd "$1" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/lumbra2-nogtest.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! cmake -S "$source_dir" -B "$work/build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    >"$work/configure.log" 2>&1; then
    cat "$work/configure.log" >&2
    fail "configuring without GoogleTest failed"
fi
grep -q 'GoogleTest not found: the tests are off' "$work/configure.log" || {
    cat "$work/configure.log" >&2
    fail "configuring without GoogleTest did not say that the tests are off"
}

cmake --build "$work/build" --target lumbra2 -j4 >"$work/build.log" 2>&1 || {
    cat "$work/build.log" >&2
    fail "the program alone did not build without GoogleTest"
}
status=0
(cd "$source_dir" && WAFFLE=examples/static timeout 20 "$work/build/lumbra2" "/dest=$work/allfiles.txt") \
    </dev/null >"$work/run.out" 2>&1 || status=$?
[ "$status" -eq 0 ] && [ -s "$work/allfiles.txt" ] || {
    cat "$work/run.out" >&2
    fail "the program built without GoogleTest did not list the sample board (status $status)"
}

run_ctest() { # build-dir log
    local status=0
    ctest --test-dir "$1" --output-on-failure --no-tests=error >"$2" 2>&1 || status=$?
    [ "$status" -ne 0 ] || {
        cat "$2" >&2
        fail "ctest --no-tests=error passed in $1, where no test was built"
    }
}
run_ctest "$work/build" "$work/ctest.log"
grep -q 'GoogleTest was not found when this build was configured' "$work/ctest.log" || {
    cat "$work/ctest.log" >&2
    fail "ctest did not say that GoogleTest is missing"
}

cmake -S "$source_dir" -B "$work/build-off" -DLUMBRA_TESTS=OFF >"$work/configure-off.log" 2>&1 || {
    cat "$work/configure-off.log" >&2
    fail "configuring with -DLUMBRA_TESTS=OFF failed"
}
grep -q 'Tests off (LUMBRA_TESTS=OFF)' "$work/configure-off.log" ||
    fail "configuring with -DLUMBRA_TESTS=OFF did not say that the tests are off"
run_ctest "$work/build-off" "$work/ctest-off.log"
grep -q 'No tests were found' "$work/ctest-off.log" || {
    cat "$work/ctest-off.log" >&2
    fail "ctest in a build without tests did not say that it found none"
}

echo ok
