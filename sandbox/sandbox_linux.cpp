// The sandbox on Linux, in layers that each hold without the others:
//   1. identity: root takes the overflow user's (identity_linux.cpp);
//   2. capabilities: a process that has any (root, where it stays root) gives them all up;
//   3. Landlock: a ruleset that handles the rights to be given up and grants none of them
//      anywhere, but reading beneath the folders that reach_linux.cpp decides on and
//      connecting over TCP to port 53, where the configured sources need no more;
//   4. seccomp: the filter of filter_linux.cpp, which allows the calls of a lookup alone,
//      and unix sockets only where a source needs them.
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
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "sandbox/filter.h"
#include "sandbox/identity.h"
#include "sandbox/reach.h"
#include "sandbox/sandbox.h"

namespace trelvan::sandbox {
namespace {

// The C library's numbers of the system calls, where its headers are that recent; else
// the numbers they have on every architecture but alpha.
#ifdef SYS_landlock_create_ruleset
constexpr long kCreateRuleset = SYS_landlock_create_ruleset;
constexpr long kAddRule = SYS_landlock_add_rule;
constexpr long kRestrictSelf = SYS_landlock_restrict_self;
#else
constexpr long kCreateRuleset = 444;
constexpr long kAddRule = 445;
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

// The rules: beneath a folder (or on one file), and for a TCP port.
constexpr unsigned kRulePathBeneath = 1;
constexpr unsigned kRuleNetPort = 2;

struct __attribute__((packed)) PathBeneathAttr {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
};

struct NetPortAttr {
  std::uint64_t allowed_access;
  std::uint64_t port;
};

// File-system rights, version 1. Reading files and folders is handled where the reach
// restricts it, and then allowed by rules.
constexpr std::uint64_t kFsExecute = 1ULL << 0;
constexpr std::uint64_t kFsWriteFile = 1ULL << 1;
constexpr std::uint64_t kFsReadFile = 1ULL << 2;
constexpr std::uint64_t kFsReadDir = 1ULL << 3;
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
// Network rights, version 4: binding TCP ports; connecting, allowed to DNS's port alone,
// where no source needs another (DNS falls back to TCP for a long answer).
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kDnsPort = 53;
// Scopes, version 6.
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;
constexpr std::uint64_t kScopeSignal = 1ULL << 1;
// The newest version whose rights are asked for; later versions add none of use here.
constexpr long kNewestVersion = 6;

// What is to be restricted beyond the rights every ruleset handles.
struct Extra {
  bool reads;
  bool tcp;
};

// Every right, less those that `version` does not know, and less reading and connecting
// where `extra` keeps them out.
RulesetAttr RulesetOfVersion(long version, Extra extra) {
  RulesetAttr attr{kFsVersion1 | kFsRefer | kFsTruncate | kFsIoctlDev, kNetBindTcp,
                   kScopeAbstractUnixSocket | kScopeSignal};
  if (extra.reads) attr.handled_access_fs |= kFsReadFile | kFsReadDir;
  if (extra.tcp) attr.handled_access_net |= kNetConnectTcp;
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
// enabled). `*version` is the version taken.
long MakeRuleset(Extra extra, long* version) {
  *version = syscall(kCreateRuleset, nullptr, 0, kCreateRulesetVersion);
  if (*version > kNewestVersion) *version = kNewestVersion;
  for (; *version >= 1; --*version) {
    // The fields a kernel does not know are zero, which it accepts.
    const RulesetAttr attr = RulesetOfVersion(*version, extra);
    const long ruleset = syscall(kCreateRuleset, &attr, sizeof attr, 0U);
    if (ruleset >= 0) return ruleset;
  }
  return -1;
}

// The rules of `reach` (reading) and of DNS's port (connecting over TCP, from version 4),
// in `ruleset`. False where the kernel refused one: what the ruleset handles would then
// keep a source from what it needs. A path that cannot be opened is left out; the lookup
// could not read it either.
bool AddRules(long ruleset, const Reach& reach, Extra extra) {
  if (extra.reads) {
    for (std::size_t i = 0; i < reach.rule_count; ++i) {
      const ReadRule& rule = reach.rules[i];
      const long fd = syscall(SYS_openat, AT_FDCWD, rule.path,
                              O_PATH | O_CLOEXEC | (rule.folder ? O_DIRECTORY : 0));
      if (fd < 0) continue;
      const PathBeneathAttr beneath{rule.folder ? kFsReadFile | kFsReadDir : kFsReadFile,
                                    static_cast<std::int32_t>(fd)};
      const long added = syscall(kAddRule, ruleset, kRulePathBeneath, &beneath, 0U);
      syscall(SYS_close, fd);
      if (added != 0) return false;
    }
  }
  if (extra.tcp) {
    const NetPortAttr dns{kNetConnectTcp, kDnsPort};
    if (syscall(kAddRule, ruleset, kRuleNetPort, &dns, 0U) != 0) return false;
  }
  return true;
}

// The ruleset for `reach`: where the kernel refuses one of its rules, the ruleset again
// without reading and connecting, as before the reach was decided.
long MakeRulesetFor(const Reach& reach) {
  Extra extra{reach.restrict_reads, !reach.other_tcp_ports};
  long version = 0;
  long ruleset = MakeRuleset(extra, &version);
  if (ruleset < 0) return ruleset;
  extra.tcp = extra.tcp && version >= 4;
  if (AddRules(ruleset, reach, extra)) return ruleset;
  syscall(SYS_close, ruleset);
  return MakeRuleset(Extra{false, false}, &version);
}

// Whether any of the process's user ids is 0.
bool KeepsRoot() {
  unsigned ids[3] = {1, 1, 1};
  syscall(TRELVAN_ID_CALL(getresuid), &ids[0], &ids[1], &ids[2]);
  return ids[0] == 0 || ids[1] == 0 || ids[2] == 0;
}

// Gives up every capability: the effective, permitted and inheritable sets in one call,
// which empties the ambient set too. The bounding set is left as it is: it bounds only
// what running a program could grant, and after no_new_privs nothing can.
void DropCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  syscall(SYS_capset, &header, none);
}

void InstallFilter(bool unix_sockets) {
  // The filter lets the process signal itself alone (abort() does), by its id.
  const Filter filter =
      SystemCallFilter(static_cast<std::uint32_t>(syscall(SYS_getpid)), unix_sockets);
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
  // The C library reads errno where a lookup fails with no source to ask (no module
  // found, an empty hosts line): the failure line then says -1 unless errno is ENOENT. The
  // steps below fail some calls on purpose (a path that does not exist, a ruleset the
  // kernel refuses), and must leave errno as they found it.
  const int saved_errno = errno;
  LeaveRootsIdentity(environment);
  // Decided as the lookup's own identity, which sees the files as the lookup will.
  const Reach& reach = DecideReach(environment, KeepsRoot());
  const long ruleset = MakeRulesetFor(reach);
  DropCapabilities();
  // Without CAP_SYS_ADMIN, which is gone now, a process must give up gaining privileges
  // before it may restrict itself.
  if (syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1UL, 0UL, 0UL, 0UL) == 0) {
    if (ruleset >= 0) syscall(kRestrictSelf, ruleset, 0U);
    InstallFilter(reach.unix_sockets || !PrepareToRefuseUnixSockets());
  }
  if (ruleset >= 0) syscall(SYS_close, ruleset);
  errno = saved_errno;
}

}  // namespace trelvan::sandbox
