#!/bin/sh
# Runs one Windows test program under Wine. The caller chooses the prefix (WINEPREFIX); without one, a
# throwaway prefix is made for this run alone.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ -z "${WINEPREFIX:-}" ]; then
    WINEPREFIX=$(mktemp -d /tmp/velunor-wine.XXXXXX)
    export WINEPREFIX
    trap 'wineserver -k >/dev/null 2>&1; rm -rf "$WINEPREFIX"' EXIT
    wine "$@"
    exit $?
fi
exec wine "$@"
