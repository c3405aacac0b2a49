// The seccomp program of the sandbox, for the architectures trelvan is built and tested
// for (x86-64, arm64, armhf, s390x); elsewhere it is empty and not installed.
//
// The program is made here by the compiler, from a list of calls with this target's own
// numbers (<sys/syscall.h>), and is a constant table in the binary. Installing a filter
// costs the kernel time for each instruction, and it runs the program once for every call
// number to learn which it may allow without running it again; so the program is short
// and its paths are short too: the refused calls, sorted, are cut into buckets of a few
// each, a binary search over the buckets finds the one a number belongs to, and a few
// comparisons there settle it. Every path ends in one of three shared returns.
#include <linux/audit.h>
#include <linux/filter.h>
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
#else
#define TRELVAN_NO_FILTER
#endif

// The calls refused, and what becomes of them.
enum class Verdict : std::uint8_t {
  kRefuse,  // EPERM
  kNoSys,   // ENOSYS: the C library then does the same another way
  kIoctl,   // EPERM for the requests that push input into a terminal, else allowed
  kClone,   // EPERM with any flag for a new namespace, else allowed
};

struct Rule {
  std::uint32_t number;
  Verdict verdict;
};

constexpr Rule Refuse(long number) {
  return {static_cast<std::uint32_t>(number), Verdict::kRefuse};
}

#ifndef TRELVAN_NO_FILTER
// clang-format off
constexpr Rule kRules[] = {
    // The terminal and new processes: checked on their arguments. clone3 passes its flags
    // behind a pointer, which a filter cannot read.
    {SYS_ioctl, Verdict::kIoctl}, {SYS_clone, Verdict::kClone}, {SYS_clone3, Verdict::kNoSys},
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
#ifdef SYS_chown32  // 32-bit ids and times on 32-bit arm
    Refuse(SYS_chown32), Refuse(SYS_fchown32), Refuse(SYS_lchown32),
    Refuse(SYS_utimensat_time64), Refuse(SYS_clock_settime64), Refuse(SYS_clock_adjtime64),
#endif
    // Other processes' memory and files.
    Refuse(SYS_ptrace), Refuse(SYS_process_vm_readv), Refuse(SYS_process_vm_writev),
    Refuse(SYS_pidfd_getfd), Refuse(SYS_process_madvise), Refuse(SYS_kcmp),
    // Large parts of the kernel that a lookup never needs.
    Refuse(SYS_bpf), Refuse(SYS_perf_event_open), Refuse(SYS_userfaultfd),
    Refuse(SYS_io_uring_setup), Refuse(SYS_io_uring_enter), Refuse(SYS_io_uring_register),
    // Mounts and namespaces.
    Refuse(SYS_mount), Refuse(SYS_umount2), Refuse(SYS_pivot_root), Refuse(SYS_chroot),
    Refuse(SYS_open_tree), Refuse(SYS_open_tree_attr), Refuse(SYS_move_mount),
    Refuse(SYS_fsopen), Refuse(SYS_fsconfig), Refuse(SYS_fsmount), Refuse(SYS_fspick),
    Refuse(SYS_mount_setattr), Refuse(SYS_unshare), Refuse(SYS_setns),
#ifdef SYS_umount
    Refuse(SYS_umount),
#endif
    // The system as a whole: modules, kexec, reboot, clocks, names, swap, accounting,
    // quotas and port I/O.
    Refuse(SYS_init_module), Refuse(SYS_finit_module), Refuse(SYS_delete_module),
    Refuse(SYS_kexec_load), Refuse(SYS_kexec_file_load), Refuse(SYS_reboot),
    Refuse(SYS_settimeofday), Refuse(SYS_clock_settime), Refuse(SYS_clock_adjtime),
    Refuse(SYS_adjtimex), Refuse(SYS_sethostname), Refuse(SYS_setdomainname),
    Refuse(SYS_swapon), Refuse(SYS_swapoff), Refuse(SYS_acct),
    Refuse(SYS_quotactl), Refuse(SYS_quotactl_fd),
#ifdef SYS_ioperm
    Refuse(SYS_ioperm), Refuse(SYS_iopl),
#endif
};
// clang-format on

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

// Where the low 32 bits of a call's argument stand in struct seccomp_data.
constexpr std::uint32_t LowWordOfArgument(int n) {
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * n) +
         (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
}

constexpr std::size_t kRuleCount = sizeof kRules / sizeof kRules[0];
constexpr std::size_t kBucketSize = 4;
constexpr std::size_t kBucketCount = (kRuleCount + kBucketSize - 1) / kBucketSize;
// On x86-64 the x32 convention is told apart by a bit in the number, not by the
// architecture.
#ifdef __x86_64__
constexpr bool kCheckX32 = true;
#else
constexpr bool kCheckX32 = false;
#endif
constexpr std::size_t kHeaderLength = kCheckX32 ? 4 : 3;
constexpr std::size_t kTailStart = kHeaderLength + (kBucketCount - 1) + kRuleCount;
constexpr std::size_t kLength = kTailStart + 8;

struct Program {
  FilterInstruction at[kLength];
};

// The shared tail: the argument checks and the three returns.
constexpr std::size_t kIoctlCheck = kTailStart;
constexpr std::size_t kCloneCheck = kTailStart + 3;
constexpr std::size_t kAllow = kTailStart + 5;
constexpr std::size_t kRefused = kTailStart + 6;
constexpr std::size_t kNoSys = kTailStart + 7;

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
    case Verdict::kNoSys:
      return kNoSys;
    case Verdict::kRefuse:
      break;
  }
  return kRefused;
}

struct Sorted {
  Rule rule[kRuleCount];
};

constexpr Sorted SortByNumber() {
  Sorted sorted{};
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    std::size_t j = i;
    for (; j > 0 && sorted.rule[j - 1].number > kRules[i].number; --j) {
      sorted.rule[j] = sorted.rule[j - 1];
    }
    sorted.rule[j] = kRules[i];
  }
  for (std::size_t i = 1; i < kRuleCount; ++i) {
    if (sorted.rule[i].number == sorted.rule[i - 1].number) throw "a call listed twice";
  }
  return sorted;
}

// Buckets [first, end) from *pc on: a search node over their first numbers, or the
// comparisons of a single bucket.
constexpr void EmitBuckets(Program& p, std::size_t* pc, const Sorted& sorted, std::size_t first,
                           std::size_t end) {
  if (end - first == 1) {
    const std::size_t from = first * kBucketSize;
    const std::size_t to = from + kBucketSize < kRuleCount ? from + kBucketSize : kRuleCount;
    for (std::size_t i = from; i < to; ++i, ++*pc) {
      const Rule& rule = sorted.rule[i];
      Jump(p, *pc, BPF_JEQ, rule.number, Target(rule.verdict), i + 1 < to ? *pc + 1 : kAllow);
    }
    return;
  }
  const std::size_t middle = first + (end - first) / 2;
  const std::size_t node = (*pc)++;
  EmitBuckets(p, pc, sorted, first, middle);
  Jump(p, node, BPF_JGE, sorted.rule[middle * kBucketSize].number, *pc, node + 1);
  EmitBuckets(p, pc, sorted, middle, end);
}

constexpr Program Build() {
  Program p{};
  Load(p, 0, offsetof(seccomp_data, arch));
  Jump(p, 1, BPF_JEQ, kArchitecture, 2, kRefused);
  Load(p, 2, offsetof(seccomp_data, nr));
  if (kCheckX32) Jump(p, 3, BPF_JGE, 0x40000000U, kRefused, 4);

  std::size_t pc = kHeaderLength;
  EmitBuckets(p, &pc, SortByNumber(), 0, kBucketCount);
  if (pc != kTailStart) throw "the search does not end where the tail begins";

  Load(p, kIoctlCheck, LowWordOfArgument(1));
  Jump(p, kIoctlCheck + 1, BPF_JEQ, TIOCSTI, kRefused, kIoctlCheck + 2);
  Jump(p, kIoctlCheck + 2, BPF_JEQ, TIOCLINUX, kRefused, kAllow);
  Load(p, kCloneCheck, LowWordOfArgument(kCloneFlagsArgument));
  Jump(p, kCloneCheck + 1, BPF_JSET, kNamespaceFlags, kRefused, kAllow);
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
