#!/bin/sh
# Runs one Windows test program under Wine. The caller chooses the prefix (WINEPREFIX); without one, a
# throwaway prefix is made for this run alone. With VELUNOR_WINE_EXPECT_GTEST=1 the program is a GoogleTest
# one, and status 0 counts only beside gtest's verdict: a program that crashed under Wine (in a thread, or
# while exiting) can end with status 0 before it printed one.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
throwaway=
if [ -z "${WINEPREFIX:-}" ]; then
    WINEPREFIX=$(mktemp -d /tmp/velunor-wine.XXXXXX)
    export WINEPREFIX
    trap 'wineserver -k >/dev/null 2>&1; rm -rf "$WINEPREFIX"' EXIT
    throwaway=1
fi
if [ "${VELUNOR_WINE_EXPECT_GTEST:-}" != 1 ]; then
    if [ -z "$throwaway" ]; then
        # Signals sent to this script (a test stopping a tool) reach the program itself.
        exec wine "$@"
    fi
    wine "$@"
    exit $?
fi
output=$(mktemp /tmp/velunor-wine-output.XXXXXX)
{
    wine "$@" 2>&1
    echo $? >"$output.status"
} | tee "$output"
status=$(cat "$output.status" 2>/dev/null || echo 1)
if [ "$status" = 0 ] && ! grep -q '^\[  PASSED  \] ' "$output"; then
    echo "wine-run.sh: $1 ended with status 0 but without gtest's verdict: it did not finish" >&2
    status=1
fi
rm -f "$output" "$output.status"
exit "$status"
