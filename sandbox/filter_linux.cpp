// The seccomp program of the sandbox, for the architectures trelvan is built and tested
// for with one (x86-64, arm64, armhf, s390x, ppc64el, i386); elsewhere (mips64el, say) it
// is empty and not installed.
//
// The program is made here by the compiler, from a list of calls with this target's own
// numbers (<sys/syscall.h>), and is a constant table in the binary. What installing it
// costs is the kernel's, and two things set that price:
//   - the program's length: the kernel checks, translates and compiles every instruction
//     (a quarter to half a microsecond each, on the benchmark's machine), so the program
//     is as short as the list allows: consecutive numbers of the same verdict are one
//     range, two comparisons, and every path ends in one of a few shared tails;
//   - the kernel's evaluation at install (Linux 5.11 and later), which runs the program
//     once for every call number of every convention to learn which calls it may allow
//     without running it again, and stops only at an instruction whose result depends on
//     more than the number and the architecture. The program's first instruction is such
//     a load (of the instruction pointer, which nothing reads), so that this evaluation
//     ends at once for every number: no call is settled at install, and every call runs
//     the program, a few tens of nanoseconds, instead of the hundreds of microseconds
//     that evaluating each path to its end would cost at start-up.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "sandbox/filter.h"

// Calls newer than the C library's headers of older distributions (Debian 12's stop at
// Linux 5.19). Every architecture but alpha numbers the calls from Linux 5.1 on alike.
#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif
#ifndef SYS_setxattrat
#define SYS_setxattrat 463
#endif
#ifndef SYS_removexattrat
#define SYS_removexattrat 466
#endif
#ifndef SYS_open_tree_attr
#define SYS_open_tree_attr 467
#endif
#ifndef SYS_file_setattr
#define SYS_file_setattr 469
#endif

namespace trelvan::sandbox {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#elif defined(__arm__) && !defined(__ARMEB__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_ARM;
#elif defined(__s390x__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_S390X;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_PPC64LE;
#elif defined(__i386__)
// A call through the 64-bit entry arrives as AUDIT_ARCH_X86_64, and is refused like any
// other convention's.
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_I386;
#else
#define TRELVAN_NO_FILTER
#endif

// The calls refused, and what becomes of them.
enum class Verdict : std::uint8_t {
  kRefuse,      // EPERM
  kNoSys,       // ENOSYS: the C library then does the same another way
  kIoctl,       // EPERM for the requests of kRefusedIoctls, else allowed
  kClone,       // EPERM with any flag for a new namespace, else allowed
  kSocketCall,  // EPERM for listen and accept through the multiplexer, else allowed
};

struct Rule {
  std::uint32_t number;
  Verdict verdict;
};

constexpr Rule Refuse(long number) {
  return {static_cast<std::uint32_t>(number), Verdict::kRefuse};
}

#ifndef TRELVAN_NO_FILTER
// Calls that need a capability for everything they change, and check it first (mount,
// umount2, pivot_root and chroot, loading modules and kernels, reboot, settimeofday and
// adjtimex, the host and domain name, swap, accounting, port I/O), are not on the list,
// whose every entry the kernel pays for: the capabilities are gone, and no namespace
// can bring them back, since making or entering one is refused here. The end-to-end
// probe tries each of them.
// clang-format off
constexpr Rule kRules[] = {
    // The terminal, new processes and the multiplexed socket calls: checked on their
    // arguments. clone3 passes its flags behind a pointer, which a filter cannot read.
    {SYS_ioctl, Verdict::kIoctl}, {SYS_clone, Verdict::kClone}, {SYS_clone3, Verdict::kNoSys},
#ifdef SYS_socketcall
    {SYS_socketcall, Verdict::kSocketCall},
#endif
    // Listening: Landlock refuses binding a TCP port, but listen() on a socket never bound
    // makes the kernel pick a port past that check. A lookup never listens.
    Refuse(SYS_listen), Refuse(SYS_accept4),
#ifdef SYS_accept
    Refuse(SYS_accept),
#endif
    // The keyrings, which may hold the user's credentials.
    Refuse(SYS_add_key), Refuse(SYS_request_key), Refuse(SYS_keyctl),
    // Modes, owners, times and extended attributes of files, which Landlock leaves open.
    Refuse(SYS_fchmod), Refuse(SYS_fchmodat), Refuse(SYS_fchmodat2),
    Refuse(SYS_fchown), Refuse(SYS_fchownat), Refuse(SYS_utimensat),
    Refuse(SYS_setxattr), Refuse(SYS_lsetxattr), Refuse(SYS_fsetxattr), Refuse(SYS_setxattrat),
    Refuse(SYS_removexattr), Refuse(SYS_lremovexattr), Refuse(SYS_fremovexattr),
    Refuse(SYS_removexattrat), Refuse(SYS_file_setattr),
#ifdef SYS_chmod  // the older calls, which the newer architectures (arm64) lack
    Refuse(SYS_chmod), Refuse(SYS_chown), Refuse(SYS_lchown), Refuse(SYS_utimes),
    Refuse(SYS_futimesat),
#endif
#ifdef SYS_utime
    Refuse(SYS_utime),
#endif
#ifdef SYS_chown32  // 32-bit ids and 64-bit times on 32-bit arm and i386
    Refuse(SYS_chown32), Refuse(SYS_fchown32), Refuse(SYS_lchown32), Refuse(SYS_utimensat_time64),
    Refuse(SYS_clock_settime64),
#endif
    // Other processes' memory and files.
    Refuse(SYS_ptrace), Refuse(SYS_process_vm_readv), Refuse(SYS_process_vm_writev),
    Refuse(SYS_pidfd_getfd), Refuse(SYS_process_madvise), Refuse(SYS_kcmp),
    // Large parts of the kernel that a lookup never needs.
    Refuse(SYS_bpf), Refuse(SYS_perf_event_open), Refuse(SYS_userfaultfd),
    Refuse(SYS_io_uring_setup), Refuse(SYS_io_uring_enter), Refuse(SYS_io_uring_register),
    // The newer mount calls, some of which reach the kernel's mount code without a
    // capability (open_tree without a clone, fsconfig on a descriptor handed over), and
    // new namespaces, which need none.
    Refuse(SYS_open_tree), Refuse(SYS_open_tree_attr), Refuse(SYS_move_mount),
    Refuse(SYS_fsopen), Refuse(SYS_fsconfig), Refuse(SYS_fsmount), Refuse(SYS_fspick),
    Refuse(SYS_mount_setattr), Refuse(SYS_unshare), Refuse(SYS_setns),
    // Calls that need a capability for what they change, but whose checks come after
    // others, so that no probe can show the capability's refusal without a side effect
    // where it failed: setting the clock, quotas.
    Refuse(SYS_clock_settime), Refuse(SYS_quotactl), Refuse(SYS_quotactl_fd),
};
// clang-format on

// The ioctl requests refused, compared on the low 32 bits, which are all the kernel
// reads, and without their size field, so that the 32-bit forms of the same request are
// refused too: pushing input into a terminal, which a shell would read and run after
// the program (TIOCSTI), the console's own (TIOCLINUX), and the files' attribute flags
// (immutable, append-only, nodump, noatime), their extended flags and their generation
// number, which file_setattr would change and Landlock's ioctl right (device files only)
// leaves open.
constexpr std::uint32_t kIoctlWithoutSize = ~static_cast<std::uint32_t>(IOCSIZE_MASK);
constexpr std::uint32_t kRefusedIoctls[] = {
    TIOCSTI,
    TIOCLINUX,
    FS_IOC_SETFLAGS& kIoctlWithoutSize,
    FS_IOC_SETVERSION& kIoctlWithoutSize,
    FS_IOC_FSSETXATTR& kIoctlWithoutSize,
    _IOW('f', 4, long) & kIoctlWithoutSize,  // ext4's own number for FS_IOC_SETVERSION
};
static_assert((TIOCSTI & kIoctlWithoutSize) == TIOCSTI &&
              (TIOCLINUX & kIoctlWithoutSize) == TIOCLINUX &&
              (FS_IOC32_SETFLAGS & kIoctlWithoutSize) == (FS_IOC_SETFLAGS & kIoctlWithoutSize));

// Flags of clone that make a new namespace. CLONE_NEWTIME is not among them: clone takes
// that bit as part of the exit signal, and only unshare and clone3 know it.
constexpr std::uint32_t kNamespaceFlags = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS |
                                          CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID |
                                          CLONE_NEWNET;
// s390 passes the new stack first and the flags second.
#ifdef __s390x__
constexpr int kCloneFlagsArgument = 1;
#else
constexpr int kCloneFlagsArgument = 0;
#endif

// The socket multiplexer's numbers for listen, accept and accept4 (<linux/net.h>).
constexpr std::uint32_t kRefusedSocketCalls[] = {4 /* SYS_LISTEN */, 5 /* SYS_ACCEPT */,
                                                 18 /* SYS_ACCEPT4 */};

// Where the low 32 bits of a call's argument stand in struct seccomp_data.
constexpr std::uint32_t LowWordOfArgument(int n) {
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * n) +
         (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
}

constexpr std::size_t kRuleCount = sizeof kRules / sizeof kRules[0];

// A run of consecutive call numbers with the same verdict.
struct Run {
  std::uint32_t first;
  std::uint32_t last;
  Verdict verdict;
};

struct Runs {
  Run run[kRuleCount];
  std::size_t count;
};

constexpr Runs SortedRuns() {
  Rule sorted[kRuleCount] = {};
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    std::size_t j = i;
    for (; j > 0 && sorted[j - 1].number > kRules[i].number; --j) sorted[j] = sorted[j - 1];
    sorted[j] = kRules[i];
  }
  Runs runs{};
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    if (i > 0 && sorted[i].number == sorted[i - 1].number) throw "a call listed twice";
    Run* last = runs.count > 0 ? &runs.run[runs.count - 1] : nullptr;
    if (last != nullptr && last->verdict == sorted[i].verdict &&
        last->last + 1 == sorted[i].number && sorted[i].verdict == Verdict::kRefuse) {
      last->last = sorted[i].number;
    } else {
      runs.run[runs.count++] = {sorted[i].number, sorted[i].number, sorted[i].verdict};
    }
  }
  return runs;
}

constexpr Runs kRuns = SortedRuns();

constexpr std::size_t ChainLength() {
  std::size_t length = 0;
  for (std::size_t i = 0; i < kRuns.count; ++i) {
    length += kRuns.run[i].first == kRuns.run[i].last ? 1 : 2;
  }
  return length;
}

#ifdef SYS_socketcall
constexpr bool kHasSocketCall = true;
#else
constexpr bool kHasSocketCall = false;
#endif
// On x86-64 the x32 convention is told apart by a bit in the number, not by the
// architecture.
#ifdef __x86_64__
constexpr bool kCheckX32 = true;
#else
constexpr bool kCheckX32 = false;
#endif

constexpr std::size_t kIoctlCount = sizeof kRefusedIoctls / sizeof kRefusedIoctls[0];
constexpr std::size_t kSocketCallCount = sizeof kRefusedSocketCalls / sizeof kRefusedSocketCalls[0];
// The program: the header (a load the kernel's evaluation cannot settle, the
// architecture, the number), the chain of runs, the x32 check, the argument checks and
// the three returns.
constexpr std::size_t kHeaderLength = 4;
constexpr std::size_t kChainEnd = kHeaderLength + ChainLength();
constexpr std::size_t kIoctlCheck = kChainEnd + (kCheckX32 ? 1 : 0);
constexpr std::size_t kCloneCheck = kIoctlCheck + 2 + kIoctlCount;
constexpr std::size_t kSocketCallCheck = kCloneCheck + 2;
constexpr std::size_t kAllow = kSocketCallCheck + (kHasSocketCall ? 1 + kSocketCallCount : 0);
constexpr std::size_t kRefused = kAllow + 1;
constexpr std::size_t kNoSys = kAllow + 2;
constexpr std::size_t kLength = kAllow + 3;

struct Program {
  FilterInstruction at[kLength];
};

constexpr std::uint8_t Offset(std::size_t from, std::size_t to) {
  if (to <= from || to - from - 1 > 255) throw "a jump out of classic BPF's reach";
  return static_cast<std::uint8_t>(to - from - 1);
}

constexpr void Load(Program& p, std::size_t at, std::uint32_t offset) {
  p.at[at] = {BPF_LD | BPF_W | BPF_ABS, 0, 0, offset};
}

constexpr void Jump(Program& p, std::size_t at, std::uint16_t test, std::uint32_t k,
                    std::size_t if_true, std::size_t if_false) {
  p.at[at] = {static_cast<std::uint16_t>(BPF_JMP | test | BPF_K), Offset(at, if_true),
              Offset(at, if_false), k};
}

constexpr void Return(Program& p, std::size_t at, std::uint32_t value) {
  p.at[at] = {BPF_RET | BPF_K, 0, 0, value};
}

constexpr std::size_t Target(Verdict verdict) {
  switch (verdict) {
    case Verdict::kIoctl:
      return kIoctlCheck;
    case Verdict::kClone:
      return kCloneCheck;
    case Verdict::kSocketCall:
      return kSocketCallCheck;
    case Verdict::kNoSys:
      return kNoSys;
    case Verdict::kRefuse:
      break;
  }
  return kRefused;
}

// Comparisons of A with each of `values` in turn: the first equal goes to `if_equal`, the
// last unequal to `otherwise`.
template <std::size_t N>
constexpr void JumpIfAny(Program& p, std::size_t at, const std::uint32_t (&values)[N],
                         std::size_t if_equal, std::size_t otherwise) {
  for (std::size_t i = 0; i < N; ++i) {
    Jump(p, at + i, BPF_JEQ, values[i], if_equal, i + 1 < N ? at + i + 1 : otherwise);
  }
}

constexpr Program Build() {
  Program p{};
  Load(p, 0, offsetof(seccomp_data, instruction_pointer));
  Load(p, 1, offsetof(seccomp_data, arch));
  Jump(p, 2, BPF_JEQ, kArchitecture, 3, kRefused);
  Load(p, 3, offsetof(seccomp_data, nr));

  // The runs in ascending order. A number below a range's first that no run before it
  // took is below every run still to come, so it is allowed there and then.
  // Past the last run: every number of the x32 convention is refused, everything else is
  // allowed.
  const std::size_t past_chain = kCheckX32 ? kChainEnd : kAllow;
  std::size_t pc = kHeaderLength;
  for (std::size_t i = 0; i < kRuns.count; ++i) {
    const Run& run = kRuns.run[i];
    const std::size_t length = run.first == run.last ? 1 : 2;
    const std::size_t next = i + 1 < kRuns.count ? pc + length : past_chain;
    if (length == 1) {
      Jump(p, pc, BPF_JEQ, run.first, Target(run.verdict), next);
    } else {
      Jump(p, pc, BPF_JGE, run.first, pc + 1, kAllow);
      Jump(p, pc + 1, BPF_JGT, run.last, next, Target(run.verdict));
    }
    pc += length;
  }
  if (pc != kChainEnd) throw "the chain does not end where it should";
  if (kCheckX32) Jump(p, kChainEnd, BPF_JGE, 0x40000000U, kRefused, kAllow);

  Load(p, kIoctlCheck, LowWordOfArgument(1));
  p.at[kIoctlCheck + 1] = {BPF_ALU | BPF_AND | BPF_K, 0, 0, kIoctlWithoutSize};
  JumpIfAny(p, kIoctlCheck + 2, kRefusedIoctls, kRefused, kAllow);
  Load(p, kCloneCheck, LowWordOfArgument(kCloneFlagsArgument));
  Jump(p, kCloneCheck + 1, BPF_JSET, kNamespaceFlags, kRefused, kAllow);
  if (kHasSocketCall) {
    Load(p, kSocketCallCheck, LowWordOfArgument(0));
    JumpIfAny(p, kSocketCallCheck + 1, kRefusedSocketCalls, kRefused, kAllow);
  }
  Return(p, kAllow, SECCOMP_RET_ALLOW);
  Return(p, kRefused, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA));
  Return(p, kNoSys, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA));
  return p;
}

constexpr Program kProgram = Build();
static_assert(kLength <= BPF_MAXINSNS);
#endif

}  // namespace

Filter SystemCallFilter() {
#ifdef TRELVAN_NO_FILTER
  return {nullptr, 0};
#else
  return {kProgram.at, static_cast<std::uint16_t>(kLength)};
#endif
}

}  // namespace trelvan::sandbox
