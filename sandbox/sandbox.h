// What trelvan gives up before its lookup. The lookup feeds answers from the network into
// the C library's resolver and into whatever name-service modules the machine names, code
// in which faults have been reachable from outside; doc/sandbox.md says what such a fault
// can no longer do once this has run, and what it still can.
//
// sandbox_linux.cpp takes the layers in their order, each from a file of its own: root's
// identity (identity_linux.cpp), the reach (reach_linux.cpp), the capabilities and
// no_new_privs (privileges_linux.cpp), Landlock (landlock_linux.cpp) and the seccomp
// filter (filter_linux.cpp's program, installed by seccomp_linux.cpp); sandbox_none.cpp,
// for every other platform and for builds that must write files from inside the process,
// does nothing.
#ifndef TRELVAN_SANDBOX_SANDBOX_H_
#define TRELVAN_SANDBOX_SANDBOX_H_

namespace trelvan::sandbox {

// Restricts the calling thread and what it starts, for as long as they run, to what a
// lookup needs (root's change of ids, the filter and no_new_privs every thread, where
// the kernel can; Landlock and the capabilities given up, the calling thread alone), and
// to what the configured name-service sources need to reach (reach.h): as much of the
// rest as the kernel can take away. Where the kernel offers none of it, or refuses, the
// process goes on as it was; this never fails and never prints. `environment` is the
// process's, as main has it (the resolver's files may be named there).
//
// Called from main, before the entry: the tests run the entry in processes that go on
// writing files afterwards.
void RestrictBeforeLookup(char** environment);

}  // namespace trelvan::sandbox

#endif  // TRELVAN_SANDBOX_SANDBOX_H_
