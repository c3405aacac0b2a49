# Named checks for the test stages written in shell. Sourced, not run.
#
#   check WHAT EXPECTED ACTUAL   prints "ok: WHAT" or "FAILED: WHAT: got 'ACTUAL'"
#   checks_summary NAME          prints "NAME: N passed, 0 failed" when all passed;
#                                returns 1 when any failed
#   lintian_complaints DEB       prints lintian's errors and warnings on a package

checks_passed=0
checks_failed=0

check() {
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
    checks_passed=$((checks_passed + 1))
  else
    echo "FAILED: $1: got '$3'"
    checks_failed=$((checks_failed + 1))
  fi
}

lintian_complaints() {
  lintian --tag-display-limit 0 "$1" 2>/dev/null | grep -E '^[EW]: ' || true
}

checks_summary() {
  [ "$checks_failed" -eq 0 ] || return 1
  echo "$1: $checks_passed passed, 0 failed"
}
