// A stand-in for an older kernel's Landlock, for the end-to-end tests: preloaded
// (LD_PRELOAD), it stands between the program and syscall(2) and answers Landlock's calls
// as a kernel of the version in TRELVAN_LANDLOCK_STANDIN would ("1" to "10", or
// "6-nosignal" for a kernel that claims version 6 but lacks its signal scope, as Red Hat
// Enterprise Linux 9's do), or as a kernel without Landlock: "none" (ENOSYS: older than
// 5.13, or built without it), "disabled" (EOPNOTSUPP: built in but not enabled at boot)
// and "refusing" (it claims version 6 but refuses every ruleset, E2BIG first, then
// EINVAL), where the program must go on with its other layers. What a versioned kernel
// takes is passed on to the real one, which must be at least that recent, and enforces
// it:
//   - asked for its version, it gives its own;
//   - a ruleset with a right or scope the version does not know: EINVAL;
//   - a non-zero byte past the attribute struct of the version: E2BIG;
//   - restrict_self with a flag the version does not know (the logging flags are version
//     7's, every thread at once version 8's): EINVAL.
// When the program restricts itself, the ruleset it took must handle every right that
// the version offers (less reading, connecting over TCP, unix sockets by path and UDP,
// unless the case says its hosts line leaves them out of reach: TRELVAN_PROBE_READS,
// _TCP, _UNIX and _UDP, as the probe is told), and from version 8 on it must be applied
// to every thread; otherwise a line on standard error says what was missing, and the
// test case fails on it.
// TRELVAN_SECCOMP_STANDIN stands in for a kernel whose seccomp call does not install a
// filter for every thread at once (SECCOMP_FILTER_FLAG_TSYNC): "no-call" answers that
// call ENOSYS, as a kernel older than 3.17 does; "thread" answers a call with that flag
// with the id of a thread that could not take the filter, as the kernel does where one
// has a filter of its own that the new one does not descend from. Nothing is installed
// then; the program's fall-back, prctl(PR_SET_SECCOMP), is passed on.
// Like the other libraries of the tests, it takes nothing of the C++ runtime.
#include <dlfcn.h>
#include <errno.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

#ifdef SYS_landlock_create_ruleset
constexpr long kCreateRuleset = SYS_landlock_create_ruleset;
constexpr long kRestrictSelf = SYS_landlock_restrict_self;
#else
constexpr long kCreateRuleset = 444;
constexpr long kRestrictSelf = 446;
#endif
constexpr unsigned kCreateRulesetVersion = 1U << 0;

// What each version knows, from the kernel's documentation of Landlock's interface.
struct Version {
  std::size_t attr_size;  // handled_access_fs; handled_access_net from 4; scoped from 6;
                          // the three fields of quiet rights from 10
  std::uint64_t fs;
  std::uint64_t net;
  std::uint64_t scoped;
  unsigned restrict_flags;  // landlock_restrict_self's
};
constexpr std::uint64_t kFs1 = (1ULL << 13) - 1;            // execute .. make_sym
constexpr std::uint64_t kRead = (1ULL << 2) | (1ULL << 3);  // read_file, read_dir
constexpr std::uint64_t kRefer = 1ULL << 13;
constexpr std::uint64_t kTruncate = 1ULL << 14;
constexpr std::uint64_t kIoctlDev = 1ULL << 15;
constexpr std::uint64_t kResolveUnix = 1ULL << 16;
constexpr std::uint64_t kBindTcp = 1ULL << 0;
constexpr std::uint64_t kConnectTcp = 1ULL << 1;
constexpr std::uint64_t kUdp = (1ULL << 2) | (1ULL << 3);  // bind_udp, connect_send_udp
constexpr std::uint64_t kAbstractUnixSocket = 1ULL << 0;
constexpr std::uint64_t kSignal = 1ULL << 1;
constexpr unsigned kLogFlags = 7U;  // log_same_exec_off, log_new_exec_on, log_subdomains_off
constexpr unsigned kEveryThread = 1U << 3;
constexpr std::uint64_t kFs5 = kFs1 | kRefer | kTruncate | kIoctlDev;
constexpr std::uint64_t kScopes = kAbstractUnixSocket | kSignal;
// clang-format off
constexpr Version kVersions[] = {
    {},
    {8, kFs1, 0, 0, 0},
    {8, kFs1 | kRefer, 0, 0, 0},
    {8, kFs1 | kRefer | kTruncate, 0, 0, 0},
    {16, kFs1 | kRefer | kTruncate, kBindTcp | kConnectTcp, 0, 0},
    {16, kFs5, kBindTcp | kConnectTcp, 0, 0},
    {24, kFs5, kBindTcp | kConnectTcp, kScopes, 0},
    {24, kFs5, kBindTcp | kConnectTcp, kScopes, kLogFlags},
    {24, kFs5, kBindTcp | kConnectTcp, kScopes, kLogFlags | kEveryThread},
    {24, kFs5 | kResolveUnix, kBindTcp | kConnectTcp, kScopes, kLogFlags | kEveryThread},
    {48, kFs5 | kResolveUnix, kBindTcp | kConnectTcp | kUdp, kScopes, kLogFlags | kEveryThread},
};
// clang-format on
constexpr int kNewest = sizeof kVersions / sizeof kVersions[0] - 1;

struct RulesetAttr {
  std::uint64_t fs;
  std::uint64_t net;
  std::uint64_t scoped;
};

int version = 0;        // the version answered, 0 for none (everything passed on)
int absent = 0;         // for a kernel without Landlock, the error of every call
bool refusing = false;  // every ruleset refused
Version known{};        // what it knows
Version expected{};     // what the program's ruleset must handle
RulesetAttr taken[64];  // each ruleset handed out, by descriptor

using SyscallFunction = long (*)(long, ...);

long Fail(int error) {
  errno = error;
  return -1;
}

bool Says(const char* name, const char* value) {
  const char* given = std::getenv(name);
  return given != nullptr && std::strcmp(given, value) == 0;
}

void Configure() {
  static bool done = false;
  if (done) return;
  done = true;
  const char* given = std::getenv("TRELVAN_LANDLOCK_STANDIN");
  if (given == nullptr) return;
  if (std::strcmp(given, "none") == 0 || std::strcmp(given, "disabled") == 0) {
    absent = given[0] == 'n' ? ENOSYS : EOPNOTSUPP;
    return;
  }
  refusing = std::strcmp(given, "refusing") == 0;
  version = refusing ? 6 : std::atoi(given);
  if (version < 1 || version > kNewest) {
    version = 0;
    return;
  }
  known = kVersions[version];
  // A ruleset that handles every right the version knows, but reading files and folders,
  // connecting over TCP, unix sockets by path and UDP where the case's hosts line needs
  // them (as its probe is told: e2e/probe/expectation.h).
  const bool without_signal = std::strcmp(given, "6-nosignal") == 0;
  // Such a kernel refuses version 6's ruleset; version 5's is the best it takes.
  expected = kVersions[without_signal ? 5 : version];
  const char* reads = std::getenv("TRELVAN_PROBE_READS");
  const char* tcp = std::getenv("TRELVAN_PROBE_TCP");
  if (reads == nullptr || std::strcmp(reads, "refused") != 0) expected.fs &= ~kRead;
  if (tcp == nullptr || std::strcmp(tcp, "53") != 0) expected.net &= ~kConnectTcp;
  // Unix sockets by path are restricted where the case knows the hosts line's sockets:
  // none at all (refused), or its daemons' alone (paths).
  if (!Says("TRELVAN_PROBE_UNIX", "refused") && !Says("TRELVAN_PROBE_UNIX", "paths")) {
    expected.fs &= ~kResolveUnix;
  }
  if (!Says("TRELVAN_PROBE_UDP", "53")) expected.net &= ~kUdp;
  if (without_signal) known.scoped &= ~kSignal;
}

long CreateRuleset(SyscallFunction real, const void* pointer, std::size_t size, unsigned flags) {
  if (flags == kCreateRulesetVersion && pointer == nullptr && size == 0) return version;
  if (refusing) {
    static bool refused_once = false;
    const int error = refused_once ? EINVAL : E2BIG;
    refused_once = true;
    return Fail(error);
  }
  if (flags != 0 || pointer == nullptr) return Fail(EINVAL);
  RulesetAttr attr{};
  std::memcpy(&attr, pointer, size < sizeof attr ? size : sizeof attr);
  const auto* bytes = static_cast<const unsigned char*>(pointer);
  for (std::size_t i = known.attr_size; i < size; ++i) {
    if (bytes[i] != 0) return Fail(E2BIG);
  }
  if ((attr.fs & ~known.fs) != 0 || (attr.net & ~known.net) != 0 ||
      (attr.scoped & ~known.scoped) != 0) {
    return Fail(EINVAL);
  }
  const long ruleset = real(kCreateRuleset, pointer, size, flags);
  if (ruleset >= 0 && ruleset < 64) taken[ruleset] = attr;
  return ruleset;
}

long RestrictSelf(SyscallFunction real, long ruleset, unsigned flags) {
  if ((flags & ~known.restrict_flags) != 0) return Fail(EINVAL);
  const long result = real(kRestrictSelf, ruleset, flags);
  if (result == 0 && (known.restrict_flags & kEveryThread) != 0 && (flags & kEveryThread) == 0) {
    std::fprintf(stderr, "landlock stand-in, version %d: restricted the calling thread alone\n",
                 version);
  }
  if (result == 0 && ruleset >= 0 && ruleset < 64) {
    const RulesetAttr& attr = taken[ruleset];
    if (attr.fs != expected.fs || attr.net != expected.net || attr.scoped != expected.scoped) {
      std::fprintf(stderr,
                   "landlock stand-in, version %d: the ruleset taken handles fs %#llx net "
                   "%#llx scoped %#llx, not fs %#llx net %#llx scoped %#llx\n",
                   version, static_cast<unsigned long long>(attr.fs),
                   static_cast<unsigned long long>(attr.net),
                   static_cast<unsigned long long>(attr.scoped),
                   static_cast<unsigned long long>(expected.fs),
                   static_cast<unsigned long long>(expected.net),
                   static_cast<unsigned long long>(expected.scoped));
    }
  }
  return result;
}

}  // namespace

extern "C" long syscall(long number, ...) {
  static const auto real = reinterpret_cast<SyscallFunction>(dlsym(RTLD_NEXT, "syscall"));
  va_list list;
  va_start(list, number);
  long a[6];
  for (long& argument : a) argument = va_arg(list, long);
  va_end(list);
  Configure();
#ifdef SYS_seccomp
  if (number == SYS_seccomp && a[0] == SECCOMP_SET_MODE_FILTER) {
    static const char* const seccomp = std::getenv("TRELVAN_SECCOMP_STANDIN");
    if (seccomp != nullptr && std::strcmp(seccomp, "no-call") == 0) return Fail(ENOSYS);
    if (seccomp != nullptr && std::strcmp(seccomp, "thread") == 0 &&
        (a[1] & SECCOMP_FILTER_FLAG_TSYNC) != 0) {
      return real(SYS_gettid);
    }
  }
#endif
  if (absent != 0 && (number == kCreateRuleset || number == kRestrictSelf ||
                      number == kCreateRuleset + 1 /* landlock_add_rule */)) {
    return Fail(absent);
  }
  if (version != 0 && number == kCreateRuleset) {
    return CreateRuleset(real, reinterpret_cast<const void*>(a[0]), static_cast<std::size_t>(a[1]),
                         static_cast<unsigned>(a[2]));
  }
  if (version != 0 && number == kRestrictSelf) {
    return RestrictSelf(real, a[0], static_cast<unsigned>(a[1]));
  }
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
