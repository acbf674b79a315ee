#!/usr/bin/env bash
# The completions as `cmake --install` puts them, not the source tree's: installed to ~/.local
# of a fresh home and, as root in a mount namespace of its own (a memory file system over
# /usr/local), to /usr/local. Each shell, started with its default setup plus only what the
# README tells a user of that prefix to add, must find them: bash-completion loads them on
# demand, zsh has them in its fpath, fish offers the keywords.
# Usage: installed_completion_test.sh BUILD-DIRECTORY
# Exits 77 (skipped) with the reason when none of the shells is installed.
set -u
build=$(cd "$1" && pwd)
readme=$(cd "$(dirname "$0")/.." && pwd)/README.md
uninstall=$(cd "$(dirname "$0")/.." && pwd)/scripts/uninstall

# The README's line for a shell and prefix: the indented line after its mark.
readme_line() {
  sed -n "/^ *<!-- completion: $1 -->/{n;s/^ *//p;}" "$readme"
}
zsh_setup=$(readme_line 'zsh, every prefix')
zsh_local=$(readme_line 'zsh, ~\/.local')
fish_usr_local=$(readme_line 'fish, \/usr\/local')
if [ -z "$zsh_setup" ] || [ -z "$zsh_local" ] || [ -z "$fish_usr_local" ]; then
  echo "FAIL: README.md marks no line for zsh, zsh under ~/.local or fish under /usr/local"
  exit 1
fi

# check PREFIX ZSH-SETUP: prints one line a failure, and "checked N" last. The fish of the
# check starts with the environment it is given and the files of $HOME.
check() {
  local prefix=$1 checked=0 got
  if [ -e /usr/share/bash-completion/bash_completion ]; then
    checked=$((checked + 1))
    bash --norc -c 'source /usr/share/bash-completion/bash_completion
      _completion_loader rewhen; complete -p rewhen' >/dev/null 2>&1 ||
      echo "FAIL: $prefix: bash-completion does not load the completion of rewhen"
  fi
  if command -v zsh >/dev/null; then
    checked=$((checked + 1))
    got=$(zsh -fc "$2"'; print -l ${^fpath}/_rewhen(N); print -r -- ${+_comps[rewhen]}' \
          2>/dev/null)
    [ "$(tail -n 1 <<<"$got")" = 1 ] && [ "$(wc -l <<<"$got")" -ge 2 ] ||
      echo "FAIL: $prefix: zsh with the README's setup has no completion of rewhen: $got"
  fi
  if command -v fish >/dev/null; then
    checked=$((checked + 1))
    # fish loads a command's completion only for a command it finds.
    got=$(PATH="$prefix/bin:$PATH" fish -c "complete -C 'rewhen *.txt '" | cut -f 1 | sort |
          tr '\n' ' ')
    [ "$got" = 'adate cdate wdate ' ] || echo "FAIL: $prefix: fish offers '$got'"
  fi
  echo "checked $checked"
}

if [ "${2:-}" = --usr-local ]; then  # in the mount namespace
  mount -t tmpfs tmp /usr/local || { echo "FAIL: cannot mount over /usr/local"; exit 0; }
  cmake --install "$build" --prefix /usr/local >/dev/null || echo "FAIL: install to /usr/local"
  # fish looks under /usr/local only where the session lists it among its data directories
  # as it starts; elsewhere the README's copy into the user's own directory.
  XDG_DATA_DIRS=/usr/local/share:/usr/share check /usr/local "$zsh_setup"
  (unset XDG_DATA_DIRS && bash -c "$fish_usr_local" && check /usr/local "$zsh_setup")
  # The record of this installation must not outlive the memory file system it describes.
  bash "$uninstall" /usr/local "$build" >/dev/null || echo "FAIL: uninstall from /usr/local"
  exit 0
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home
unset XDG_DATA_HOME XDG_DATA_DIRS XDG_CONFIG_HOME BASH_COMPLETION_USER_DIR
# shellcheck disable=SC2016  # the zsh setup is zsh's to expand
out=$(cmake --install "$build" --prefix "$HOME/.local" >/dev/null 2>&1 || echo "FAIL: install to ~/.local"
      check "$HOME/.local" "$zsh_local; $zsh_setup"
      bash "$uninstall" "$HOME/.local" "$build" >/dev/null || echo "FAIL: uninstall from ~/.local")
if [ "$(id -u)" = 0 ] && unshare -m --propagation private true 2>/dev/null; then
  out+=$'\n'$(HOME=$(mktemp -d) && unshare -m --propagation private bash "$0" "$build" --usr-local
              rm -rf "$HOME")
else
  echo "note: not root, or no mount namespaces here: the install to /usr/local is not checked"
fi
printf '%s\n' "$out" | grep -v '^checked '
grep -q '^checked [1-9]' <<<"$out" ||
  { echo "skipped: none of bash-completion, zsh and fish is installed"; exit 77; }
! grep -q '^FAIL' <<<"$out" && echo "installed completions: found by every shell installed"
