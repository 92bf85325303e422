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
# The options that take a value, short and long names: "  -p,--port N  ...", "  --web [ADDR:]PORT  ...".
# Those whose value is a file or a path complete file names; the others complete nothing.
takes_value() { # PATTERN: the value's placeholder
    printf '%s\n' "$help" |
        sed -n "s/^  \(\(-[A-Za-z0-9]\),\)\{0,1\}\(--[A-Za-z0-9-]*\) \($1\)\( .*\)\{0,1\}$/\2 \3/p" |
        tr ' ' '\n' | grep -- '^-' | tr '\n' '|' | sed 's/|$//'
}
file_options=$(takes_value 'PATH\|FILE\|OUT\|PNG\|CAPTURE')
value_options=$(takes_value '[[A-Z][]A-Za-z:[]*')
# An option that takes one of some words (placeholder WHICH) names them when it refuses another: "--x
# wants a, b or c, not '?'". Only such options are asked, and the tool stops at its command line.
choice_cases=""
for option in $(takes_value 'WHICH' | tr '|' ' '); do
    words=$(timeout 10 "$tool" "$option" '?' 2>&1 </dev/null | sed -n "s/^.*$option wants \(.*\), not '?'\$/\1/p" |
        sed 's/, / /g; s/ or / /')
    [ -n "$words" ] && choice_cases="$choice_cases        $option) COMPREPLY=(\$(compgen -W '$words' -- \"\$cur\")); return ;;
"
done
[ -n "$options" ] || { echo "make-completion.sh: no options in the --help of $tool" >&2; exit 1; }
function=_$(printf '%s' "$name" | tr -c 'A-Za-z0-9\n' '_')
{
    echo "# bash completion for $name, made from its --help"
    echo "$function() {"
    echo '    local cur prev'
    echo '    cur=${COMP_WORDS[COMP_CWORD]}'
    echo '    prev=${COMP_WORDS[COMP_CWORD-1]}'
    echo '    case $prev in'
    printf '%s' "$choice_cases"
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
