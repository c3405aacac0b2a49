// The filter's install (seccomp.h), through syscall(2), as every call of the sandbox.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "sandbox/filter.h"
#include "sandbox/seccomp.h"

namespace trelvan::sandbox {
namespace {

#ifdef SYS_seccomp
constexpr long kSeccomp = SYS_seccomp;
#else
constexpr long kSeccomp = -1;  // no such call: the kernel answers ENOSYS
#endif

}  // namespace

void InstallFilter(bool unix_sockets, bool netlink) {
  const bool checked = PrepareToCheckSockets();
  // The filter lets the process signal itself alone (abort() does), by its id.
  const Filter filter = SystemCallFilter(static_cast<std::uint32_t>(syscall(SYS_getpid)),
                                         {unix_sockets || !checked, netlink || !checked, checked});
  if (filter.length == 0) return;
  static_assert(sizeof(FilterInstruction) == sizeof(sock_filter) &&
                offsetof(FilterInstruction, k) == offsetof(sock_filter, k));
  sock_fprog program{filter.length, reinterpret_cast<sock_filter*>(
                                        const_cast<FilterInstruction*>(filter.instructions))};
  // For every thread of the process at once (a library loaded before main may have
  // started one), with no_new_privs given to each; where the kernel has no seccomp call
  // (older than 3.17) or a thread cannot take the filter, for the calling thread alone.
  if (syscall(kSeccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) != 0) {
    syscall(SYS_prctl, PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0UL, 0UL);
  }
}

}  // namespace trelvan::sandbox
