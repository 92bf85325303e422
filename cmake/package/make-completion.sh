#!/bin/sh
# Writes the bash completion of a tool from its --help: every option it lists, file names after the
# options that take a file or a path, and file names for its arguments.
#   make-completion.sh TOOL NAME OUT
set -eu
tool=$1
name=$2
out=$3
help=$("$tool" --help)
# Option lines: "  -h,--help  ..." or "  --save FILE  ...": the long names, and the short ones beside them.
options=$(printf '%s\n' "$help" | sed -n 's/^  \(-[A-Za-z0-9],\)\{0,1\}\(--[A-Za-z0-9-]*\).*/\1 \2/p' | tr ',' ' ' |
    tr -s ' \n' '\n' | grep -- '^-' | sort -u | tr '\n' ' ')
file_options=$(printf '%s\n' "$help" |
    sed -n 's/^  \(-[A-Za-z0-9],\)\{0,1\}\(--[A-Za-z0-9-]*\) \(PATH\|FILE\|OUT\|PNG\|CAPTURE\)\( .*\)\{0,1\}$/\2/p' |
    tr '\n' '|' | sed 's/|$//')
value_options=$(printf '%s\n' "$help" |
    sed -n 's/^  \(-[A-Za-z0-9],\)\{0,1\}\(--[A-Za-z0-9-]*\) [A-Z][A-Z]*\( .*\)\{0,1\}$/\2/p' | tr '\n' '|' | sed 's/|$//')
[ -n "$options" ] || { echo "make-completion.sh: no options in the --help of $tool" >&2; exit 1; }
function=_$(printf '%s' "$name" | tr -c 'A-Za-z0-9\n' '_')
{
    echo "# bash completion for $name, made from its --help"
    echo "$function() {"
    echo '    local cur prev'
    echo '    cur=${COMP_WORDS[COMP_CWORD]}'
    echo '    prev=${COMP_WORDS[COMP_CWORD-1]}'
    echo '    case $prev in'
    [ -n "$file_options" ] && echo "        $file_options) compopt -o filenames; COMPREPLY=(\$(compgen -f -- \"\$cur\")); return ;;"
    [ -n "$value_options" ] && echo "        $value_options) COMPREPLY=(); return ;;"
    echo '    esac'
    echo '    if [[ $cur == -* ]]; then'
    echo "        COMPREPLY=(\$(compgen -W '$options' -- \"\$cur\"))"
    echo '    else'
    echo '        compopt -o filenames; COMPREPLY=($(compgen -f -- "$cur"))'
    echo '    fi'
    echo '}'
    echo "complete -F $function $name"
} >"$out"
