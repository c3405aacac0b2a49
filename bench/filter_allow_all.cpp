// For the benchmark only: in place of sandbox/filter_linux.cpp, a seccomp program of one
// instruction that allows every call. Installed the same way as the real one, it costs
// what the kernel asks for any filter at all: the floor that the real program is measured
// against (bench/run.sh).
#include <linux/filter.h>
#include <linux/seccomp.h>

#include "sandbox/filter.h"

namespace trelvan::sandbox {
namespace {

constexpr FilterInstruction kAllowAll[] = {{BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW}};

}  // namespace

bool PrepareToCheckSockets() { return true; }

Filter SystemCallFilter(std::uint32_t, SocketReach) { return {kAllowAll, 1}; }

}  // namespace trelvan::sandbox
