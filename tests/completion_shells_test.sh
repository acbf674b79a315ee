#!/usr/bin/env bash
# Checks that the zsh or the fish completion offers what the bash one does, in the real shell.
# Usage: completion_shells_test.sh zsh|fish COMPLETION-DIRECTORY
# Exits 77 (skipped) with the reason when the shell, or tmux for zsh, is not installed.
set -u
shell=$1
completions=$(cd "$2" && pwd)
command -v "$shell" >/dev/null || { echo "skipped: $shell is not installed (Debian package $shell)"; exit 77; }
passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }

work=$(mktemp -d)
trap 'tmux -L "rewhen-$$" kill-server >/dev/null 2>&1; rm -rf "$work"' EXIT
touch "$work/notes.txt" "$work/news.md" "$work/lib.txt"
cd "$work" || exit 1

if [ "$shell" = fish ]; then
  # What fish offers for a command line, one candidate a line: `complete -C`.
  expect() {  # expect WANT LINE
    local got
    got=$(fish --no-config -c "source '$completions/rewhen.fish'; complete -C '$2'" |
          cut -f 1 | sort | tr '\n' ' ')
    [ "$got" = "$1" ] && pass || fail "fish: '$2<TAB>': got '$got', want '$1'"
  }
  expect 'news.md notes.txt ' 'rewhen n'
  expect 'lib.txt license ' 'rewhen li'
  expect 'license ' 'rewhen LIC'
  expect 'lib.txt license news.md notes.txt ' 'rewhen '
  expect 'adate cdate wdate ' 'rewhen *.txt '
  expect 'wdate ' 'rewhen *.txt WD'
  expect 'adate ' 'rewhen *.txt aD'
  expect 'adate cdate current wdate ' 'rewhen *.txt wdate '
  expect 'current ' 'rewhen *.txt wdate CUR'
  expect '' 'rewhen *.txt wdate 01-20-96 '
  expect '' 'rewhen *.txt wdate current x'
else
  command -v tmux >/dev/null || { echo "skipped: tmux is not installed (Debian package tmux)"; exit 77; }
  # An interactive zsh in a pseudo-terminal of tmux's, with only this completion added to the
  # shell's own; each case types a line and TAB, and reads the screen.
  # tmux starts the command through SHELL, or the user's login shell, which is no shell at all
  # for system users such as nobody; and it reads no configuration of the user's.
  export SHELL=/bin/sh
  tmux=(tmux -L "rewhen-$$" -f /dev/null)
  "${tmux[@]}" new-session -d -x 160 -y 40 "zsh -f" ||
    { echo "skipped: tmux cannot start a session here"; exit 77; }
  screen() { "${tmux[@]}" capture-pane -p | grep -v '^$'; }
  # until TEXT: waits up to 5 s for TEXT on the screen.
  until_shown() {
    local i
    for i in $(seq 1 50); do
      screen | grep -qF -- "$1" && return 0
      sleep 0.1
    done
    return 1
  }
  "${tmux[@]}" send-keys "fpath=('$completions' \$fpath); autoload -U compinit; compinit -u -D; PS1='ready> '; clear" Enter
  until_shown 'ready>' || { fail "zsh did not start within 5 s"; screen; exit 1; }
  expect() {  # expect SHOWN LINE: after LINE and TAB the screen shows SHOWN
    "${tmux[@]}" send-keys "$2" Tab
    if until_shown "$1"; then pass; else fail "zsh: '$2<TAB>': the screen does not show '$1'"; screen; fi
    "${tmux[@]}" send-keys C-c
    "${tmux[@]}" send-keys 'clear' Enter
    sleep 0.2
  }
  expect 'ready> rewhen notes.txt' 'rewhen no'
  expect 'ready> rewhen license' 'rewhen LIC'
  expect 'ready> rewhen x wdate' 'rewhen x WD'
  expect 'ready> rewhen x adate' 'rewhen x aD'
  expect 'ready> rewhen x wdate current' 'rewhen x wdate CUR'
  expect 'lib.txt' 'rewhen li'
  expect 'license' 'rewhen li'
  expect 'adate  cdate  wdate' 'rewhen x '
  expect 'current' 'rewhen x wdate '
fi
echo "$shell: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
