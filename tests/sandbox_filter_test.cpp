// The sandbox's seccomp program, run here by a small classic-BPF interpreter on call
// data made by hand, so that every architecture's program is checked where it cannot be
// installed (qemu's user-mode emulation refuses it). The calls and their verdicts are
// spelt out here from the kernel's and the C library's names, not taken from the
// program's list.
#include "sandbox/filter.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace trelvan::sandbox {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kOwnArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kOwnArchitecture = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr std::uint32_t kOwnArchitecture = AUDIT_ARCH_ARM;
#elif defined(__s390x__)
constexpr std::uint32_t kOwnArchitecture = AUDIT_ARCH_S390X;
#endif

constexpr std::uint32_t kAllowed = SECCOMP_RET_ALLOW;
constexpr std::uint32_t kEperm = SECCOMP_RET_ERRNO | EPERM;
constexpr std::uint32_t kEnosys = SECCOMP_RET_ERRNO | ENOSYS;

// Runs the program on `data` as the kernel would: the value of the return it reaches.
// Fails the test on an instruction that a seccomp program may not hold, a jump out of the
// program or a path that does not end.
std::uint32_t Run(const Filter& filter, const seccomp_data& data) {
  std::uint32_t a = 0;
  std::size_t pc = 0;
  for (int steps = 0; steps < 1000 && pc < filter.length; ++steps) {
    const FilterInstruction& op = filter.instructions[pc];
    switch (op.code) {
      case BPF_LD | BPF_W | BPF_ABS:
        if (op.k % 4 != 0 || op.k + 4 > sizeof data) {
          ADD_FAILURE() << "a load outside the call's data at " << pc;
          return 0;
        }
        std::memcpy(&a, reinterpret_cast<const unsigned char*>(&data) + op.k, 4);
        ++pc;
        break;
      case BPF_JMP | BPF_JEQ | BPF_K:
        pc += 1 + (a == op.k ? op.jt : op.jf);
        break;
      case BPF_JMP | BPF_JGE | BPF_K:
        pc += 1 + (a >= op.k ? op.jt : op.jf);
        break;
      case BPF_JMP | BPF_JGT | BPF_K:
        pc += 1 + (a > op.k ? op.jt : op.jf);
        break;
      case BPF_JMP | BPF_JSET | BPF_K:
        pc += 1 + ((a & op.k) != 0 ? op.jt : op.jf);
        break;
      case BPF_RET | BPF_K:
        return op.k;
      default:
        ADD_FAILURE() << "an instruction the program should not hold at " << pc << ": code "
                      << op.code;
        return 0;
    }
  }
  ADD_FAILURE() << "the program ran off its end or did not stop";
  return 0;
}

seccomp_data Call(long number, std::uint64_t arg0 = 0, std::uint64_t arg1 = 0) {
  seccomp_data data{};
  data.nr = static_cast<int>(number);
  data.arch = kOwnArchitecture;
  data.args[0] = arg0;
  data.args[1] = arg1;
  return data;
}

// A clone with `flags`, where this architecture's convention puts them.
seccomp_data Clone(std::uint64_t flags) {
#ifdef __s390x__
  return Call(SYS_clone, 0, flags);
#else
  return Call(SYS_clone, flags);
#endif
}

std::string Verdict(std::uint32_t value) {
  if (value == kAllowed) return "allowed";
  if (value == kEperm) return "EPERM";
  if (value == kEnosys) return "ENOSYS";
  return "return value " + std::to_string(value);
}

struct Expectation {
  const char* what;
  seccomp_data data;
  std::uint32_t verdict;
};

void ExpectVerdicts(const std::vector<Expectation>& cases) {
  const Filter filter = SystemCallFilter();
  ASSERT_GT(filter.length, 0);
  for (const Expectation& c : cases) {
    EXPECT_EQ(Verdict(Run(filter, c.data)), Verdict(c.verdict)) << c.what;
  }
}

#define REFUSED(name) \
  { #name, Call(SYS_##name), kEperm }
#define ALLOWED(name) \
  { #name, Call(SYS_##name), kAllowed }

TEST(SystemCallFilter, RefusesEachCallGivenUp) {
  // clang-format off
  std::vector<Expectation> cases = {
      REFUSED(add_key), REFUSED(request_key), REFUSED(keyctl),
      REFUSED(fchmod), REFUSED(fchmodat), {"fchmodat2", Call(452), kEperm},
      REFUSED(fchown), REFUSED(fchownat), REFUSED(utimensat),
      REFUSED(setxattr), REFUSED(lsetxattr), REFUSED(fsetxattr), {"setxattrat", Call(463), kEperm},
      REFUSED(removexattr), REFUSED(lremovexattr), REFUSED(fremovexattr),
      {"removexattrat", Call(466), kEperm}, {"file_setattr", Call(469), kEperm},
      REFUSED(ptrace), REFUSED(process_vm_readv), REFUSED(process_vm_writev),
      REFUSED(pidfd_getfd), REFUSED(process_madvise), REFUSED(kcmp),
      REFUSED(bpf), REFUSED(perf_event_open), REFUSED(userfaultfd),
      REFUSED(io_uring_setup), REFUSED(io_uring_enter), REFUSED(io_uring_register),
      REFUSED(mount), REFUSED(umount2), REFUSED(pivot_root), REFUSED(chroot),
      REFUSED(open_tree), {"open_tree_attr", Call(467), kEperm}, REFUSED(move_mount),
      REFUSED(fsopen), REFUSED(fsconfig), REFUSED(fsmount), REFUSED(fspick),
      REFUSED(mount_setattr), REFUSED(unshare), REFUSED(setns),
      REFUSED(init_module), REFUSED(finit_module), REFUSED(delete_module),
      REFUSED(kexec_load), REFUSED(kexec_file_load), REFUSED(reboot),
      REFUSED(settimeofday), REFUSED(clock_settime), REFUSED(clock_adjtime), REFUSED(adjtimex),
      REFUSED(sethostname), REFUSED(setdomainname), REFUSED(swapon), REFUSED(swapoff),
      REFUSED(acct), REFUSED(quotactl), REFUSED(quotactl_fd),
      {"clone3", Call(SYS_clone3), kEnosys},
  };
#if defined(__x86_64__) || defined(__arm__) || defined(__s390x__)
  cases.insert(cases.end(), {REFUSED(chmod), REFUSED(chown), REFUSED(lchown), REFUSED(utimes),
                             REFUSED(futimesat)});
#endif
#if defined(__x86_64__) || defined(__s390x__)
  cases.insert(cases.end(), {REFUSED(utime)});
#endif
#if defined(__x86_64__)
  cases.insert(cases.end(), {REFUSED(ioperm), REFUSED(iopl)});
#endif
#if defined(__arm__)
  cases.insert(cases.end(), {REFUSED(chown32), REFUSED(fchown32), REFUSED(lchown32),
                             REFUSED(utimensat_time64), REFUSED(clock_settime64),
                             REFUSED(clock_adjtime64)});
#endif
#if defined(__s390x__)
  cases.insert(cases.end(), {REFUSED(umount)});
#endif
  // clang-format on
  ExpectVerdicts(cases);
}

TEST(SystemCallFilter, AllowsWhatALookupNeeds) {
  // clang-format off
  ExpectVerdicts({
      ALLOWED(read), ALLOWED(write), ALLOWED(openat), ALLOWED(close), ALLOWED(mprotect),
      ALLOWED(munmap), ALLOWED(brk), ALLOWED(statx), ALLOWED(lseek),
      ALLOWED(socket), ALLOWED(connect), ALLOWED(sendto), ALLOWED(recvfrom), ALLOWED(sendmmsg),
      ALLOWED(ppoll), ALLOWED(getrandom), ALLOWED(futex), ALLOWED(rt_sigaction),
      ALLOWED(getpid), ALLOWED(getuid), ALLOWED(uname), ALLOWED(prctl), ALLOWED(exit_group),
      ALLOWED(fstatfs), ALLOWED(getdents64), ALLOWED(fcntl), ALLOWED(dup3), ALLOWED(wait4),
      ALLOWED(execve), ALLOWED(kill),
      {"the newest call a kernel may have", Call(1023), kAllowed},
#ifdef SYS_mmap2
      ALLOWED(mmap2), ALLOWED(fstatat64),
#else
      ALLOWED(mmap), ALLOWED(newfstatat),
#endif
  });
  // clang-format on
}

TEST(SystemCallFilter, RefusesOnlyTheIoctlsThatTypeIntoATerminal) {
  // clang-format off
  ExpectVerdicts({
      {"TIOCSTI", Call(SYS_ioctl, 0, TIOCSTI), kEperm},
      {"TIOCLINUX", Call(SYS_ioctl, 1, TIOCLINUX), kEperm},
      // The kernel reads the request as 32 bits, whatever stands above them.
      {"TIOCSTI with high bits", Call(SYS_ioctl, 0, 0xffffffff00000000ULL | TIOCSTI), kEperm},
      {"TIOCLINUX with high bits", Call(SYS_ioctl, 0, 0x100000000ULL | TIOCLINUX), kEperm},
      {"TCGETS", Call(SYS_ioctl, 1, TCGETS), kAllowed},
      {"TIOCGWINSZ", Call(SYS_ioctl, 1, TIOCGWINSZ), kAllowed},
      {"FIONREAD", Call(SYS_ioctl, 3, FIONREAD), kAllowed},
      {"TIOCSTI as the descriptor, not the request", Call(SYS_ioctl, TIOCSTI, TCGETS), kAllowed},
  });
  // clang-format on
}

TEST(SystemCallFilter, RefusesACloneIntoANewNamespaceOnly) {
  const std::uint64_t thread = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD |
                               CLONE_SYSVSEM | CLONE_SETTLS | CLONE_PARENT_SETTID |
                               CLONE_CHILD_CLEARTID;
  // clang-format off
  ExpectVerdicts({
      {"fork", Clone(SIGCHLD), kAllowed},
      {"a thread", Clone(thread), kAllowed},
      {"vfork", Clone(CLONE_VM | CLONE_VFORK | SIGCHLD), kAllowed},
      {"CLONE_NEWNS", Clone(CLONE_NEWNS | SIGCHLD), kEperm},
      {"CLONE_NEWCGROUP", Clone(CLONE_NEWCGROUP | SIGCHLD), kEperm},
      {"CLONE_NEWUTS", Clone(CLONE_NEWUTS | SIGCHLD), kEperm},
      {"CLONE_NEWIPC", Clone(CLONE_NEWIPC | SIGCHLD), kEperm},
      {"CLONE_NEWUSER", Clone(CLONE_NEWUSER | SIGCHLD), kEperm},
      {"CLONE_NEWPID", Clone(CLONE_NEWPID | SIGCHLD), kEperm},
      {"CLONE_NEWNET", Clone(CLONE_NEWNET | SIGCHLD), kEperm},
      {"a thread in a new user namespace", Clone(thread | CLONE_NEWUSER), kEperm},
  });
  // clang-format on
}

TEST(SystemCallFilter, RefusesEveryCallOfAnotherConvention) {
  const std::uint32_t architectures[] = {
      AUDIT_ARCH_X86_64, AUDIT_ARCH_I386,  AUDIT_ARCH_AARCH64, AUDIT_ARCH_ARM,
      AUDIT_ARCH_S390,   AUDIT_ARCH_S390X, AUDIT_ARCH_PPC64LE, 0};
  std::vector<Expectation> cases;
  for (const std::uint32_t architecture : architectures) {
    if (architecture == kOwnArchitecture) continue;
    for (const long number : {0L, 1L, 20L, static_cast<long>(SYS_getpid), 0x40000000L + 39}) {
      seccomp_data data = Call(number);
      data.arch = architecture;
      cases.push_back({"a call of another architecture", data, kEperm});
    }
  }
#ifdef __x86_64__
  // x32 shares the architecture and sets a bit of the number.
  for (const long number : {0L, 1L, 39L, 435L, 512L, 547L, 0x3fffffffL}) {
    cases.push_back({"an x32 call", Call(0x40000000L + number), kEperm});
  }
  cases.push_back({"a number beyond x32's", Call(0xffffffffL), kEperm});
#endif
  ExpectVerdicts(cases);
}

}  // namespace
}  // namespace trelvan::sandbox
