# Named checks for the test stages written in shell. Sourced, not run.
#
#   check WHAT EXPECTED ACTUAL   prints "ok: WHAT" or "FAILED: WHAT: got 'ACTUAL'"
#   checks_summary NAME          prints "NAME: N passed, 0 failed" when all passed;
#                                returns 1 when any failed
#   lintian_complaints DEB       prints lintian's errors and warnings on a package
#   check_packager_flags WHAT LOG  checks that dpkg-buildpackage's LOG shows compiles, each
#                                with the packager's hardening flags once
#   ctest_skips BUILD_DIR        after a CTest run there, prints "skipped: TEST: REASON"
#                                for each test it skipped and each case skipped inside a
#                                test that ran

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

# lintian leaves caches in its temporary folder: one of its own, removed afterwards.
lintian_complaints() {
  local scratch
  scratch=$(mktemp -d)
  TMPDIR=$scratch lintian --tag-display-limit 0 "$1" 2>/dev/null | grep -E '^[EW]: ' || true
  rm -rf "$scratch"
}

# Each compile command of a package's build, and the flags dpkg-buildflags gives once each.
check_packager_flags() {
  local compiles flag
  compiles=$(grep -E '/c\+\+ .* -c ' "$2" || true)
  check "$1debhelper's build compiles" yes "$([ -n "$compiles" ] && echo yes || echo no)"
  for flag in -Wdate-time -D_FORTIFY_SOURCE=2 -fstack-protector-strong; do
    check "$1debhelper's build: $flag once in every compile command" "" \
      "$(grep -vE -- "(^| )$flag( .*)? -c " <<<"$compiles" || true)$(grep -E -- " $flag .* $flag " <<<"$compiles" || true)"
  done
}

checks_summary() {
  [ "$checks_failed" -eq 0 ] || return 1
  echo "$1: $checks_passed passed, 0 failed"
}

# The reasons come from each test's output in CTest's log: a line "skipped: REASON" (the
# namespace stage, the end-to-end runner's skipped cases), or else GoogleTest's "Skipped"
# with the message on the next line.
ctest_skips() {
  awk '
    /^[0-9]+\/[0-9]+ Test: / { test = $3 }
    /^\[ RUN      \] / { said = 0 }
    /^skipped: / { print "skipped: " test ": " substr($0, 10); said = 1 }
    /: Skipped$/ && !said { reason_next = 1; next }
    reason_next { print "skipped: " test ": " $0; reason_next = 0 }
  ' "$1/Testing/Temporary/LastTest.log"
}
