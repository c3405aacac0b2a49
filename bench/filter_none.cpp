// For the benchmark only: in place of sandbox/filter_linux.cpp, no seccomp program, so
// that the rest of the sandbox (capabilities, no_new_privs, Landlock) is measured alone
// (bench/run.sh).
#include "sandbox/filter.h"

namespace trelvan::sandbox {

bool PrepareToCheckSockets() { return true; }

Filter SystemCallFilter(std::uint32_t, SocketReach) { return {nullptr, 0}; }

}  // namespace trelvan::sandbox
