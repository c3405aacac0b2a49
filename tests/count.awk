# The closing line of the test command, "all: N passed, 0 failed, K skipped", from its
# log: each CTest test (its total, less those it skipped), each GoogleTest run outside
# CTest, each named check of a shell stage ("NAME: N passed, 0 failed"), and each line
# "skipped: ..." for what was skipped. Every stage stops the test command on a failure,
# so whatever is left to count passed or was skipped.
/ tests passed, 0 tests failed out of [0-9]+$/ { passed += $NF }
/^[ \t]*[0-9]+ - .* \(Skipped\)$/ { passed -= 1 }
/^\[  PASSED  \] [0-9]+ tests?\.$/ { passed += $4 }
/^[a-z0-9_-]+: [0-9]+ passed, 0 failed$/ { passed += $2 }
/^skipped: / { skipped += 1 }
END { printf "all: %d passed, 0 failed, %d skipped\n", passed, skipped }
