// Landlock (landlock.h). Each right is asked for only from the version that knows it; a
// kernel that refuses the ruleset of the version it reports is asked again with the
// rights of each version below (doc/sandbox.md, "By kernel version").
//
// The kernel's interface is written out here rather than taken from <linux/landlock.h>,
// since a build machine's headers may stop at an older version than the kernel that runs
// the program (Debian 12's stop at version 2). Every call goes through syscall(2): the C
// library's close would be one more symbol for the loader to bind.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "sandbox/landlock.h"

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

struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;  // from version 4
  std::uint64_t scoped;              // from version 6
};

// The rules: beneath a folder (or on one file), and for a port.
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
// Version 9: connecting (and sending) to a unix socket by path, allowed beneath the rules
// of the reach's daemons' sockets.
constexpr std::uint64_t kFsResolveUnix = 1ULL << 16;
// Network rights, version 4: binding TCP ports; connecting, allowed to DNS's port alone,
// where no source needs another (DNS falls back to TCP for a long answer).
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kDnsPort = 53;
// Network rights, version 10: binding UDP ports (also the port the kernel picks for a
// socket that connects or sends unbound, as the resolver's do: port 0 is that one), and
// connecting or sending UDP to a port; allowed to port 0 and DNS's port alone.
constexpr std::uint64_t kNetBindUdp = 1ULL << 2;
constexpr std::uint64_t kNetConnectSendUdp = 1ULL << 3;
constexpr std::uint64_t kPortTheKernelPicks = 0;
// Scopes, version 6.
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;
constexpr std::uint64_t kScopeSignal = 1ULL << 1;
// restrict_self's flag of version 8: the ruleset applied to every thread of the process
// at once (a library loaded before main may have started one), no_new_privs with it.
constexpr unsigned kRestrictEveryThread = 1U << 3;
// The newest version whose rights are asked for. Version 11 adds a flag that sets
// no_new_privs at the next execve, which the program has set already.
constexpr long kNewestVersion = 10;

// What a ruleset restricts beyond the rights every ruleset handles.
struct Restricted {
  bool reading;         // reading files and folders, but beneath the reach's rules
  bool tcp_connecting;  // connecting over TCP, but to DNS's port
  bool unix_paths;      // connecting to unix sockets by path, but to the reach's
  bool udp;             // UDP, but to DNS's port and bound to the port the kernel picks
};

// The version of the ruleset made last, 0 for none, and whether it has the reach's rules
// (rather than those every ruleset has, where the kernel refused one of the reach's).
long version_made = 0;
bool reach_kept = false;

// Every right, less those that `version` does not know, and less reading, connecting
// over TCP, unix sockets by path and UDP where `restricted` leaves them out.
RulesetAttr RulesetOfVersion(long version, Restricted restricted) {
  RulesetAttr attr{kFsVersion1 | kFsRefer | kFsTruncate | kFsIoctlDev, kNetBindTcp,
                   kScopeAbstractUnixSocket | kScopeSignal};
  if (restricted.reading) attr.handled_access_fs |= kFsReadFile | kFsReadDir;
  if (restricted.tcp_connecting) attr.handled_access_net |= kNetConnectTcp;
  if (restricted.unix_paths) attr.handled_access_fs |= kFsResolveUnix;
  if (restricted.udp) attr.handled_access_net |= kNetBindUdp | kNetConnectSendUdp;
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
      [[fallthrough]];
    case 6:
    case 7:
    case 8:
      attr.handled_access_fs &= ~kFsResolveUnix;
      [[fallthrough]];
    case 9:
      attr.handled_access_net &= ~(kNetBindUdp | kNetConnectSendUdp);
      break;
    default:
      break;
  }
  return attr;
}

// A ruleset of the newest version the kernel takes, or -1 where it takes none: ENOSYS (an
// older kernel, an emulator, a memory checker), EOPNOTSUPP (built in but not enabled).
// `*version` is the version taken.
long CreateRuleset(Restricted restricted, long* version) {
  *version = syscall(kCreateRuleset, nullptr, 0, kCreateRulesetVersion);
  if (*version > kNewestVersion) *version = kNewestVersion;
  for (; *version >= 1; --*version) {
    // The fields a kernel does not know are zero, which it accepts.
    const RulesetAttr attr = RulesetOfVersion(*version, restricted);
    const long ruleset = syscall(kCreateRuleset, &attr, sizeof attr, 0U);
    if (ruleset >= 0) return ruleset;
  }
  return -1;
}

// A rule beneath `path` (a folder, or one file) for `access`; true where the path cannot
// be opened, which the lookup could not reach either.
bool AddPathRule(long ruleset, const ReadRule& rule, std::uint64_t access) {
  const long fd = syscall(SYS_openat, AT_FDCWD, rule.path,
                          O_PATH | O_CLOEXEC | (rule.folder ? O_DIRECTORY : 0));
  if (fd < 0) return true;
  const PathBeneathAttr beneath{access, static_cast<std::int32_t>(fd)};
  const long added = syscall(kAddRule, ruleset, kRulePathBeneath, &beneath, 0U);
  syscall(SYS_close, fd);
  return added == 0;
}

bool AddPortRule(long ruleset, std::uint64_t access, std::uint64_t port) {
  const NetPortAttr rule{access, port};
  return syscall(kAddRule, ruleset, kRuleNetPort, &rule, 0U) == 0;
}

// The rules of `reach` (reading, unix sockets by path), of DNS's port (connecting over
// TCP, UDP) and of the port the kernel picks (UDP), in `ruleset`.
// False where the kernel refused one: what the ruleset handles would then keep a source
// from what it needs. A path that cannot be opened is left out; the lookup could not read
// it either.
bool AddRules(long ruleset, const Reach& reach, Restricted restricted) {
  if (restricted.reading) {
    for (std::size_t i = 0; i < reach.rule_count; ++i) {
      const ReadRule& rule = reach.rules[i];
      if (!AddPathRule(ruleset, rule, rule.folder ? kFsReadFile | kFsReadDir : kFsReadFile)) {
        return false;
      }
    }
  }
  if (restricted.unix_paths) {
    for (std::size_t i = 0; i < reach.unix_path_count; ++i) {
      if (!AddPathRule(ruleset, reach.unix_paths[i], kFsResolveUnix)) return false;
    }
  }
  if (restricted.tcp_connecting && !AddPortRule(ruleset, kNetConnectTcp, kDnsPort)) return false;
  return !restricted.udp || (AddPortRule(ruleset, kNetConnectSendUdp, kDnsPort) &&
                             AddPortRule(ruleset, kNetBindUdp, kPortTheKernelPicks));
}

}  // namespace

long MakeLandlockRuleset(const Reach& reach) {
  Restricted restricted{reach.restrict_reads, !reach.other_tcp_ports, reach.restrict_unix_paths,
                        !reach.other_udp_ports};
  long version = 0;
  long ruleset = CreateRuleset(restricted, &version);
  version_made = ruleset < 0 ? 0 : version;
  reach_kept = false;
  if (ruleset < 0) return ruleset;
  restricted.tcp_connecting = restricted.tcp_connecting && version >= 4;
  restricted.unix_paths = restricted.unix_paths && version >= 9;
  restricted.udp = restricted.udp && version >= 10;
  reach_kept = AddRules(ruleset, reach, restricted);
  if (reach_kept) return ruleset;
  syscall(SYS_close, ruleset);
  ruleset = CreateRuleset(Restricted{false, false, false, false}, &version);
  version_made = ruleset < 0 ? 0 : version;
  return ruleset;
}

bool LandlockCanKeepUnixSocketsToPaths() { return version_made >= 9 && reach_kept; }

void RestrictWithLandlock(long ruleset) {
  if (ruleset < 0) return;
  // Every thread where the kernel can; else, or where a thread cannot take it, the
  // calling thread alone, as below version 8.
  if (version_made >= 8 && syscall(kRestrictSelf, ruleset, kRestrictEveryThread) == 0) return;
  syscall(kRestrictSelf, ruleset, 0U);
}

void CloseLandlockRuleset(long ruleset) {
  if (ruleset >= 0) syscall(SYS_close, ruleset);
}

}  // namespace trelvan::sandbox
