# Sourced by the install checks: check_hardening BINARY fails (through the
# caller's `fail`) unless BINARY carries what the hardening flags leave in
# an ELF file, read with readelf:
#   - PIE: an ELF type of DYN and the PIE flag in DT_FLAGS_1;
#   - full RELRO: a GNU_RELRO segment, and BIND_NOW (-z now) in DT_FLAGS
#     or NOW in DT_FLAGS_1;
#   - the stack protector: a call of __stack_chk_fail;
#   - _FORTIFY_SOURCE: a call of at least one fortified libc function
#     (__memcpy_chk, __snprintf_chk, ...);
#   - when the binary still has GCC's debug information, the compiler's
#     own record of its flags names -fstack-protector-strong (readelf alone
#     cannot tell it from the weaker -fstack-protector).
check_hardening() {
    local binary=$1 header dynamic segments symbols producers
    command -v readelf >/dev/null 2>&1 || fail "readelf is not installed (binutils)"
    header=$(LC_ALL=C readelf -hW "$binary") || fail "readelf cannot read $binary"
    dynamic=$(LC_ALL=C readelf -dW "$binary")
    segments=$(LC_ALL=C readelf -lW "$binary")
    symbols=$(LC_ALL=C readelf --dyn-syms -W "$binary")

    grep -Eq '^ *Type: +DYN ' <<<"$header" ||
        fail "$binary is not position-independent (ELF type is not DYN)"
    grep -Eq '\(FLAGS_1\) .*\bPIE\b' <<<"$dynamic" ||
        fail "$binary has no PIE flag in DT_FLAGS_1 (not linked with -pie)"
    grep -Eq '^ *GNU_RELRO ' <<<"$segments" ||
        fail "$binary has no GNU_RELRO segment (not linked with -z relro)"
    grep -Eq '\(FLAGS\) .*\bBIND_NOW\b|\(FLAGS_1\) .*\bNOW\b' <<<"$dynamic" ||
        fail "$binary is not bound at start (not linked with -z now)"
    grep -Eq ' __stack_chk_fail(@|$)' <<<"$symbols" ||
        fail "$binary does not call __stack_chk_fail (no stack protector)"
    grep -Eq ' __[a-z0-9_]+_chk(@|$)' <<<"$(grep -v __stack_chk_fail <<<"$symbols")" ||
        fail "$binary calls no fortified function (__*_chk): not built with _FORTIFY_SOURCE"

    producers=$(LC_ALL=C readelf --debug-dump=info "$binary" 2>/dev/null |
        grep -E 'DW_AT_producer.*GNU C' || true)
    if [ -n "$producers" ]; then
        if grep -v -e '-fstack-protector-strong' <<<"$producers" | grep -q .; then
            grep -v -e '-fstack-protector-strong' <<<"$producers" | head -n 3 >&2
            fail "$binary has code compiled without -fstack-protector-strong"
        fi
    fi
}
