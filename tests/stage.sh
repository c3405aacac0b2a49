#!/usr/bin/env bash
# Runs one stage of the test command (tests/stages.sh STAGE) in a session of its own,
# with its output in TRELVAN_LOGS/STAGE.log, and says on the terminal when it starts and
# when it ends, with its time. A stage that fails prints its log's last lines and asks
# the test command (TRELVAN_RUN_PID) to stop the others. Stopped itself (TERM, INT,
# HUP), it stops the whole session of its stage, whose scripts tidy what they made, and
# waits for it.
#
#   tests/stage.sh STAGE
set -uo pipefail
name=$1
log=$TRELVAN_LOGS/$name.log
started=$(date +%s)
echo "== $name: started ($(date +%H:%M:%S))"

# A session of its own: no terminal, and a process group that can be stopped whole. The
# stage's own builds run make as they would outside the scheduler's.
unset MAKEFLAGS MFLAGS MAKELEVEL
setsid bash tests/stages.sh "$name" </dev/null >"$log" 2>&1 &
stage=$!

# stop_session SIGNAL: sends SIGNAL to the stage's process group, then waits until the
# group is empty (its scripts' own tidying included), at most a minute, then kills it.
stop_session() {
  kill -"$1" -- -"$stage" 2>/dev/null
  wait "$stage" 2>/dev/null
  for _ in $(seq 600); do
    kill -0 -- -"$stage" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL -- -"$stage" 2>/dev/null
}
stopped() {
  trap '' TERM INT HUP
  stop_session TERM
  echo "== $name: stopped after $(($(date +%s) - started)) s"
  exit 143
}
trap stopped TERM INT HUP

wait "$stage"
status=$?
# What the stage left running in its session (a server it could not stop) goes too.
kill -0 -- -"$stage" 2>/dev/null && stop_session TERM
seconds=$(($(date +%s) - started))
if [ "$status" -eq 0 ]; then
  echo "== $name: passed in $seconds s"
  exit 0
fi
# Each GoogleTest case that failed, whole (what it received and what it expected), since
# the summary at the end names it only; then the log's last lines.
failed_cases() {
  awk '
    /^\[ RUN      \] / { block = $0 "\n"; next }
    { block = block $0 "\n" }
    /^\[  FAILED  \] .* \([0-9]+ ms\)$/ { printf "%s", block; block = "" }
  ' "$log" | head -n 400
}
{
  echo "== $name: FAILED (status $status) after $seconds s; its log is $log"
  cases=$(failed_cases)
  if [ -n "$cases" ]; then
    echo "   the cases that failed:"
    sed 's/^/   | /' <<<"$cases"
  fi
  echo "   the log's last lines:"
  tail -n 40 "$log" | sed 's/^/   | /'
} >&2
[ -z "${TRELVAN_RUN_PID:-}" ] || kill -USR1 "$TRELVAN_RUN_PID" 2>/dev/null
exit 1
