#!/usr/bin/env bash
# Checks that the bash completion offers what belongs at each position of the command line.
# Usage: completion_test.sh COMPLETION-SCRIPT
set -u
# shellcheck source=/dev/null
source "$1" || exit 1
passed=0
failed=0

# complete_at WORDS... : completes the last word, with the words before it already typed.
complete_at() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _rewhen
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

expect() {
    local want=$1
    shift
    local got
    got=$(complete_at "$@")
    if [ "$got" = "$want" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: rewhen ${*:2}<TAB>: got '$got', want '$want'"
    fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/notes.txt" "$work/news.md" "$work/lib.txt"
cd "$work" || exit 1

if complete -p rewhen | grep -q -- '-F _rewhen'; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    echo "FAIL: no completion registered for rewhen"
fi
expect 'news.md notes.txt ' rewhen 'n'
expect 'notes.txt ' rewhen 'no'
# The first position offers "license" beside the file names.
expect 'lib.txt license ' rewhen 'li'
expect 'license ' rewhen 'LIC'
expect 'lib.txt license news.md notes.txt ' rewhen ''
expect 'adate cdate wdate ' rewhen '*.txt' ''
expect 'wdate ' rewhen '*.txt' 'w'
# Keywords complete whatever the case, as the command accepts them.
expect 'wdate ' rewhen '*.txt' 'WD'
expect 'adate ' rewhen '*.txt' 'aD'
expect 'adate cdate current wdate ' rewhen '*.txt' wdate ''
expect 'cdate current ' rewhen '*.txt' wdate 'c'
expect 'current ' rewhen '*.txt' wdate 'CUR'
expect ' ' rewhen '*.txt' wdate 01-20-96 ''
expect ' ' rewhen '*.txt' wdate current x

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
