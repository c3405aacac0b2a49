#!/usr/bin/env bash
# The test command's closing count (tests/count.awk) on a log recorded from its stages,
# with tests skipped in CTest, inside a GoogleTest run and in a shell stage.
set -euo pipefail
source "$(dirname "$0")/checks.sh"
count() { awk -f "$(dirname "$0")/count.awk"; }

recorded=$(cat <<'LOG'
== [2/13] release build (22:06:49)
    Start 36: e2e_netns
36/38 Test #36: e2e_netns ........................***Skipped   0.01 sec
100% tests passed, 0 tests failed out of 38

Total Test time (real) =  40.98 sec

The following tests did not run:
	 36 - e2e_netns (Skipped)
skipped: e2e_netns: needs root to make a network namespace
skipped: e2e_host: out_of_memory_ends_abnormally_and_silently: the sanitizer build cannot take a preloaded allocator
== [6/13] the Windows program under Wine (22:08:32)
[ RUN      ] Cases/EndToEnd.PrintsExactlyTheExpectedOutput/usage_dash
[       OK ] Cases/EndToEnd.PrintsExactlyTheExpectedOutput/usage_dash (5 ms)
skipped: sandbox_as_root: qemu's user-mode emulation does not pass Landlock's calls to the kernel
[  SKIPPED ] Cases/EndToEnd.PrintsExactlyTheExpectedOutput/sandbox_as_root
[==========] 31 tests from 2 test suites ran. (77 ms total)
[  PASSED  ] 30 tests.
[  SKIPPED ] 1 test, listed below:
[  PASSED  ] 1 test.
ok: lintian: nothing to say
package: 21 passed, 0 failed
skipped: autopkgtest: namespaces: Test restriction "isolation-machine" requires testbed capability "isolation-machine"
autopkgtest: 1 passed, 0 failed
fuzz: 1 passed, 0 failed
LOG
)
# 38 - 1 CTest tests, 30 + 1 GoogleTest tests (the skipped one not among them), 21 + 1 + 1
# checks: 91; four skipped.
check "the count of a recorded log" "all: 91 passed, 0 failed, 4 skipped" "$(count <<<"$recorded")"
check "an empty log counts nothing" "all: 0 passed, 0 failed, 0 skipped" "$(count </dev/null)"
checks_summary count
