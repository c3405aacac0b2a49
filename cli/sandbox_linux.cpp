// The sandbox on Linux: a Landlock ruleset that handles the rights to be given up and
// grants none of them anywhere, then no_new_privs and the ruleset applied to the process
// for good. Each right is handled only from the Landlock version that knows it, so that
// an older kernel takes what it can.
//
// Everything goes through syscall(2): the C library's prctl and close would each be one
// more symbol for the loader to bind, which costs more than the four calls themselves.
// The kernel's interface is written out here rather than taken from <linux/landlock.h>,
// since a build machine's headers may stop at an older version than the kernel that runs
// the program (Debian 12's stop at version 2).
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "cli/sandbox.h"

namespace trelvan::sandbox {
namespace {

// The C library's numbers of the system calls, where its headers are that recent; else
// the numbers they have on most architectures.
#ifdef SYS_landlock_create_ruleset
constexpr long kCreateRuleset = SYS_landlock_create_ruleset;
constexpr long kRestrictSelf = SYS_landlock_restrict_self;
#else
constexpr long kCreateRuleset = 444;
constexpr long kRestrictSelf = 446;
#endif
constexpr unsigned kCreateRulesetVersion = 1U << 0;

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

}  // namespace

void GiveUpWritingAndRunning() {
  // The version, or a failure: ENOSYS (an older kernel, an emulator, a memory checker),
  // EOPNOTSUPP (built in but not enabled).
  const long version = syscall(kCreateRuleset, nullptr, 0, kCreateRulesetVersion);
  if (version < 1) return;

  RulesetAttr attr{};
  attr.handled_access_fs = kFsVersion1;
  if (version >= 2) attr.handled_access_fs |= kFsRefer;
  if (version >= 3) attr.handled_access_fs |= kFsTruncate;
  if (version >= 5) attr.handled_access_fs |= kFsIoctlDev;
  if (version >= 4) attr.handled_access_net = kNetBindTcp;
  if (version >= 6) attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;

  // The fields a kernel does not know are zero, which it accepts.
  const long ruleset = syscall(kCreateRuleset, &attr, sizeof attr, 0U);
  if (ruleset < 0) return;
  // Without privileges, a process must give up gaining them before it may restrict itself.
  if (syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1UL, 0UL, 0UL, 0UL) == 0) {
    syscall(kRestrictSelf, ruleset, 0U);
  }
  syscall(SYS_close, ruleset);
}

}  // namespace trelvan::sandbox
