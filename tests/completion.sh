#!/usr/bin/env bash
# The bash completion of trelvan's argument, loaded into a non-interactive bash with a
# hosts file of the test's own (HOSTFILE) and an empty home folder: the words offered, by
# bash alone and with bash-completion loaded where it is installed.
#
#   tests/completion.sh COMPLETION_FILE
set -euo pipefail
completion=$(realpath "$1")
source "$(dirname "$0")/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"
cat >"$work/hosts" <<'HOSTS'
127.0.0.1 localhost
192.0.2.1 trelvan-alpha.test trelvan-alpha
192.0.2.2 trelvan-beta.test
HOSTS

# offered LOADER WORD... : the words offered for the last WORD, sorted, one a line.
offered() {
  local loader=$1
  shift
  HOME=$work/home HOSTFILE=$work/hosts bash --norc --noprofile -c '
    loader=$1 completion=$2
    shift 2
    if [ -n "$loader" ]; then source "$loader"; fi
    source "$completion"
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    _trelvan
    if [ "${#COMPREPLY[@]}" -gt 0 ]; then printf "%s\n" "${COMPREPLY[@]}" | sort; fi
  ' completion "$loader" "$completion" "$@"
}

run_checks() {  # run_checks NAME LOADER
  local name=$1 loader=$2
  check "$name: the names that begin so" "$(printf '%s\n' trelvan-alpha trelvan-alpha.test trelvan-beta.test)" \
    "$(offered "$loader" trelvan trelvan-)"
  check "$name: one name" "trelvan-beta.test" "$(offered "$loader" trelvan trelvan-b)"
  check "$name: no name begins so" "" "$(offered "$loader" trelvan nosuch)"
  check "$name: the switches" "$(printf '%s\n' --help --version)" "$(offered "$loader" trelvan --)"
  check "$name: one switch" "--version" "$(offered "$loader" trelvan --v)"
  check "$name: nothing for a second argument" "" "$(offered "$loader" trelvan localhost trelvan-)"
  check "$name: the complete command is set" "complete -F _trelvan trelvan" \
    "$(HOME=$work/home bash --norc --noprofile -c 'source "$1"; complete -p trelvan' _ "$completion")"
}

run_checks "bash alone" ""
bash_completion=/usr/share/bash-completion/bash_completion
if [ -f "$bash_completion" ]; then
  run_checks "with bash-completion" "$bash_completion"
else
  echo "skipped: bash-completion: not installed (Debian package bash-completion)"
fi
checks_summary completion
