// The sandbox on Linux, in layers that each hold without the others:
//   1. identity: root takes the overflow user's (identity_linux.cpp);
//   2. capabilities: a process that has any (root, where it stays root) gives them all up;
//   3. Landlock: a ruleset that handles the rights to be given up and grants none of them
//      anywhere, applied to the process for good;
//   4. seccomp: the filter of filter_linux.cpp, which allows the calls of a lookup alone.
// Landlock and seccomp need no_new_privs first, and with it no program run later could
// regain what was given up.
//
// Each Landlock right is asked for only from the version that knows it. A kernel may
// still refuse the ruleset of the version it reports (Red Hat's 5.14 kernels claim
// version 6 without its signal scope); the ruleset is then asked for again with the
// rights of each version below in turn, so that such a kernel takes what it can.
//
// Everything goes through syscall(2): the C library's prctl, capset and close would each
// be one more symbol for the loader to bind, which costs more than the calls themselves.
// The kernel's Landlock interface is written out here rather than taken from
// <linux/landlock.h>, since a build machine's headers may stop at an older version than
// the kernel that runs the program (Debian 12's stop at version 2).
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "sandbox/filter.h"
#include "sandbox/identity.h"
#include "sandbox/sandbox.h"

namespace trelvan::sandbox {
namespace {

// The C library's numbers of the system calls, where its headers are that recent; else
// the numbers they have on every architecture but alpha.
#ifdef SYS_landlock_create_ruleset
constexpr long kCreateRuleset = SYS_landlock_create_ruleset;
constexpr long kRestrictSelf = SYS_landlock_restrict_self;
#else
constexpr long kCreateRuleset = 444;
constexpr long kRestrictSelf = 446;
#endif
constexpr unsigned kCreateRulesetVersion = 1U << 0;
#ifdef SYS_seccomp
constexpr long kSeccomp = SYS_seccomp;
#else
constexpr long kSeccomp = -1;  // no such call: the kernel answers ENOSYS
#endif

struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;  // from version 4
  std::uint64_t scoped;              // from version 6
};

// File-system rights, version 1: everything but reading files and folders.
constexpr std::uint64_t kFsExecute = 1ULL << 0;
constexpr std::uint64_t kFsWriteFile = 1ULL << 1;
constexpr std::uint64_t kFsRemoveDir = 1ULL << 4;
constexpr std::uint64_t kFsRemoveFile = 1ULL << 5;
constexpr std::uint64_t kFsMakeChar = 1ULL << 6;
constexpr std::uint64_t kFsMakeDir = 1ULL << 7;
constexpr std::uint64_t kFsMakeReg = 1ULL << 8;
constexpr std::uint64_t kFsMakeSock = 1ULL << 9;
constexpr std::uint64_t kFsMakeFifo = 1ULL << 10;
constexpr std::uint64_t kFsMakeBlock = 1ULL << 11;
constexpr std::uint64_t kFsMakeSym = 1ULL << 12;
constexpr std::uint64_t kFsVersion1 = kFsExecute | kFsWriteFile | kFsRemoveDir | kFsRemoveFile |
                                      kFsMakeChar | kFsMakeDir | kFsMakeReg | kFsMakeSock |
                                      kFsMakeFifo | kFsMakeBlock | kFsMakeSym;
constexpr std::uint64_t kFsRefer = 1ULL << 13;     // version 2: renaming and linking across folders
constexpr std::uint64_t kFsTruncate = 1ULL << 14;  // version 3
constexpr std::uint64_t kFsIoctlDev = 1ULL << 15;  // version 5
// Network rights, version 4: binding TCP ports, but not connecting (DNS falls back to TCP,
// and name-service modules connect).
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;
// Scopes, version 6.
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;
constexpr std::uint64_t kScopeSignal = 1ULL << 1;
// The newest version whose rights are asked for; later versions add none of use here.
constexpr long kNewestVersion = 6;

// Every right, less those that `version` does not know.
RulesetAttr RulesetOfVersion(long version) {
  RulesetAttr attr{kFsVersion1 | kFsRefer | kFsTruncate | kFsIoctlDev, kNetBindTcp,
                   kScopeAbstractUnixSocket | kScopeSignal};
  switch (version) {
    case 1:
      attr.handled_access_fs &= ~kFsRefer;
      [[fallthrough]];
    case 2:
      attr.handled_access_fs &= ~kFsTruncate;
      [[fallthrough]];
    case 3:
      attr.handled_access_net = 0;
      [[fallthrough]];
    case 4:
      attr.handled_access_fs &= ~kFsIoctlDev;
      [[fallthrough]];
    case 5:
      attr.scoped = 0;
      break;
    default:
      break;
  }
  return attr;
}

// A Landlock ruleset of the newest version the kernel takes, or -1 where it takes none:
// ENOSYS (an older kernel, an emulator, a memory checker), EOPNOTSUPP (built in but not
// enabled).
long MakeRuleset() {
  long version = syscall(kCreateRuleset, nullptr, 0, kCreateRulesetVersion);
  if (version > kNewestVersion) version = kNewestVersion;
  for (; version >= 1; --version) {
    // The fields a kernel does not know are zero, which it accepts.
    const RulesetAttr attr = RulesetOfVersion(version);
    const long ruleset = syscall(kCreateRuleset, &attr, sizeof attr, 0U);
    if (ruleset >= 0) return ruleset;
  }
  return -1;
}

// Gives up every capability: the effective, permitted and inheritable sets in one call,
// which empties the ambient set too. The bounding set is left as it is: it bounds only
// what running a program could grant, and after no_new_privs nothing can.
void DropCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  syscall(SYS_capset, &header, none);
}

void InstallFilter() {
  // The filter lets the process signal itself alone (abort() does), by its id.
  const Filter filter = SystemCallFilter(static_cast<std::uint32_t>(syscall(SYS_getpid)));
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

}  // namespace

void RestrictBeforeLookup(char** environment) {
  LeaveRootsIdentity(environment);
  const long ruleset = MakeRuleset();
  DropCapabilities();
  // Without CAP_SYS_ADMIN, which is gone now, a process must give up gaining privileges
  // before it may restrict itself.
  if (syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1UL, 0UL, 0UL, 0UL) == 0) {
    if (ruleset >= 0) syscall(kRestrictSelf, ruleset, 0U);
    InstallFilter();
  }
  if (ruleset >= 0) syscall(SYS_close, ruleset);
}

}  // namespace trelvan::sandbox
