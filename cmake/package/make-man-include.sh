#!/bin/sh
# Writes help2man's include file for a tool: its ENVIRONMENT, its EXIT STATUS (the "Exit status:"
# paragraph of its --help, so that the page says what the tool does) and SEE ALSO.
#   make-man-include.sh TOOL NAME OUT
set -eu
tool=$1
name=$2
out=$3
{
    if [ "$name" = velunor-records ]; then
        # Its --help's usage line leaves out the file it reads.
        echo "[SYNOPSIS]"
        echo ".B velunor-records"
        printf '%s\n' '\fIFILE\fR [\fIOPTIONS\fR]'
    fi
    echo "[ENVIRONMENT]"
    case $name in
    velunor-host)
        echo ".TP"
        echo ".B VELUNOR_REGISTRY"
        echo "The REGEDIT4 file that the module reads its settings (Address, Port) from, on Linux; without it"
        echo "the module uses 127.0.0.1 and port 3100."
        echo ".TP"
        echo ".B VELUNOR_STATE_DIR"
        echo "The folder, of the user's own, where the journal of a run's --port/--address settings lives;"
        echo "by default \$XDG_STATE_HOME/velunor or ~/.local/state/velunor."
        ;;
    *)
        echo "None of its own."
        ;;
    esac
    echo "[EXIT STATUS]"
    # From "Exit status" to the end of its paragraph (a blank line, or the usage line that follows).
    "$tool" --help | awk '/Exit status/ { on = 1; sub(/^.*Exit status:? */, "") }
                          on && (/^$/ || /^Usage:/) { exit }
                          on { print }'
    echo "[SEE ALSO]"
    others=""
    for other in velunor-host velunor-vehicle velunor-records; do
        [ "$other" = "$name" ] || others="$others${others:+, }.BR $other (1)"
    done
    printf '%s\n' "$others" | sed 's/, /\n/g' | sed 's/$/,/;$ s/,$//'
    echo ".PP"
    echo "README.md and docs/ (docs/velunor-host.md, docs/host-interface.md) in /usr/share/doc/velunorvc."
} >"$out"
