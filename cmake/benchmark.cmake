# The benchmark's stand-ins (bench/run.sh). Each variable names the source built in place
# of one of the sandbox's own, so that the benchmark can build the release build without
# a layer, or with the least of it, and measure what that layer costs against the build
# with it. Nothing else sets them: every other build, the packages' among them, takes the
# sandbox's own sources.
set(TRELVAN_FILTER_SOURCE sandbox/filter_linux.cpp CACHE FILEPATH
  "The seccomp program (bench/filter_none.cpp: none; bench/filter_allow_all.cpp: one instruction that allows every call)")
set(TRELVAN_IDENTITY_SOURCE sandbox/identity_linux.cpp CACHE FILEPATH
  "Root's change of identity (bench/identity_none.cpp: root keeps its own; bench/identity_least.cpp: the three calls that make the change, no check)")
set(TRELVAN_REACH_SOURCE sandbox/reach_linux.cpp CACHE FILEPATH
  "The decision of what the lookup may reach (bench/reach_none.cpp: everything, as without it, and nothing read to decide it)")
set(TRELVAN_LANDLOCK_SOURCE sandbox/landlock_linux.cpp CACHE FILEPATH
  "Landlock's ruleset and restriction (bench/landlock_none.cpp: none)")
