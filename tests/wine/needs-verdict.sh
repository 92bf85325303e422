#!/bin/sh
# cmake/wine-run.sh counts a GoogleTest program's status 0 only beside gtest's verdict.
#   needs-verdict.sh WINE_RUN PROGRAM
set -u
wine_run=$1
program=$2
export VELUNOR_WINE_EXPECT_GTEST=1
if ! sh "$wine_run" "$program" verdict >/dev/null; then
    echo "FAIL: status 0 with the verdict was not a pass" >&2
    exit 1
fi
if sh "$wine_run" "$program" >/dev/null 2>&1; then
    echo "FAIL: status 0 without the verdict passed" >&2
    exit 1
fi
echo "ok: a status 0 without gtest's verdict fails"
