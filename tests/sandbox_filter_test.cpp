// The sandbox's seccomp program, run here by a small classic-BPF interpreter on call
// data made by hand, so that every architecture's program is checked where it cannot be
// installed (qemu's user-mode emulation refuses it). The calls and their verdicts are
// spelt out here from the kernel's and the C library's names, not taken from the
// program's list.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>  // struct termios, which TCGETS names on some architectures
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/filter.h"

namespace trelvan::sandbox {
namespace {

// The convention this build's calls arrive in; 0 where trelvan has no program.
#if defined(__x86_64__)
constexpr std::uint32_t kOwnArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kOwnArchitecture = AUDIT_ARCH_AARCH64;
#elif defined(__arm__) && !defined(__ARMEB__)
constexpr std::uint32_t kOwnArchitecture = AUDIT_ARCH_ARM;
#elif defined(__s390x__)
constexpr std::uint32_t kOwnArchitecture = AUDIT_ARCH_S390X;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr std::uint32_t kOwnArchitecture = AUDIT_ARCH_PPC64LE;
#elif defined(__i386__)
constexpr std::uint32_t kOwnArchitecture = AUDIT_ARCH_I386;
#else
constexpr std::uint32_t kOwnArchitecture = 0;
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
      case BPF_ALU | BPF_AND | BPF_K:
        a &= op.k;
        ++pc;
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

// The program of this build, or a skip where the target has none (the tool then runs
// without a filter).
#define PROGRAM_OR_SKIP(filter)                                                    \
  const Filter filter = SystemCallFilter();                                        \
  if (kOwnArchitecture == 0) {                                                     \
    EXPECT_EQ(filter.length, 0) << "a program for a target the tests do not know"; \
    GTEST_SKIP() << "trelvan has no seccomp program for this architecture";        \
  }                                                                                \
  ASSERT_GT(filter.length, 0)

void ExpectVerdicts(const std::vector<Expectation>& cases) {
  PROGRAM_OR_SKIP(filter);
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
      REFUSED(listen), REFUSED(accept4),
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
      REFUSED(open_tree), {"open_tree_attr", Call(467), kEperm}, REFUSED(move_mount),
      REFUSED(fsopen), REFUSED(fsconfig), REFUSED(fsmount), REFUSED(fspick),
      REFUSED(mount_setattr), REFUSED(unshare), REFUSED(setns),
      REFUSED(clock_settime), REFUSED(quotactl), REFUSED(quotactl_fd),
      {"clone3", Call(SYS_clone3), kEnosys},
  };
#if defined(__x86_64__) || defined(__arm__) || defined(__s390x__) || defined(__powerpc64__) || \
    defined(__i386__)
  cases.insert(cases.end(), {REFUSED(chmod), REFUSED(chown), REFUSED(lchown), REFUSED(utimes),
                             REFUSED(futimesat)});
#endif
#if defined(__x86_64__) || defined(__s390x__) || defined(__powerpc64__) || defined(__i386__)
  cases.insert(cases.end(), {REFUSED(utime)});
#endif
#if defined(__x86_64__) || defined(__aarch64__) || defined(__arm__) || defined(__powerpc64__)
  cases.insert(cases.end(), {REFUSED(accept)});
#endif
#if defined(__arm__) || defined(__i386__)
  cases.insert(cases.end(), {REFUSED(chown32), REFUSED(fchown32), REFUSED(lchown32),
                             REFUSED(utimensat_time64), REFUSED(clock_settime64)});
#endif
  // clang-format on
  ExpectVerdicts(cases);
}

// What the filter leaves to other layers: calls whose every change needs a capability,
// which are gone (the end-to-end probe tries them), and what a lookup needs.
TEST(SystemCallFilter, AllowsWhatALookupNeedsAndWhatTheCapabilitiesRefuse) {
  // clang-format off
  std::vector<Expectation> cases = {
      ALLOWED(read), ALLOWED(write), ALLOWED(openat), ALLOWED(close), ALLOWED(mprotect),
      ALLOWED(munmap), ALLOWED(brk), ALLOWED(statx), ALLOWED(lseek),
      ALLOWED(socket), ALLOWED(connect), ALLOWED(bind), ALLOWED(sendto), ALLOWED(recvfrom),
      ALLOWED(sendmmsg), ALLOWED(getsockname), ALLOWED(shutdown),
      ALLOWED(ppoll), ALLOWED(getrandom), ALLOWED(futex), ALLOWED(rt_sigaction),
      ALLOWED(getpid), ALLOWED(getuid), ALLOWED(uname), ALLOWED(prctl), ALLOWED(exit_group),
      ALLOWED(fstatfs), ALLOWED(getdents64), ALLOWED(fcntl), ALLOWED(dup3), ALLOWED(wait4),
      ALLOWED(execve), ALLOWED(execveat), ALLOWED(kill), ALLOWED(pidfd_open),
      ALLOWED(fgetxattr), ALLOWED(flistxattr), ALLOWED(readlinkat),
      {"file_getattr", Call(468), kAllowed},
      {"the newest call a kernel may have", Call(1023), kAllowed},
      ALLOWED(mount), ALLOWED(umount2), ALLOWED(pivot_root), ALLOWED(chroot),
      ALLOWED(init_module), ALLOWED(finit_module), ALLOWED(delete_module), ALLOWED(kexec_load),
      ALLOWED(reboot), ALLOWED(settimeofday), ALLOWED(clock_adjtime),
      ALLOWED(adjtimex), ALLOWED(sethostname), ALLOWED(setdomainname), ALLOWED(swapon),
      ALLOWED(swapoff), ALLOWED(acct),
#ifdef SYS_mmap2
      ALLOWED(mmap2), ALLOWED(fstatat64),
#else
      ALLOWED(mmap), ALLOWED(newfstatat),
#endif
  };
#if defined(__x86_64__) || defined(__i386__)
  cases.insert(cases.end(), {ALLOWED(ioperm), ALLOWED(iopl)});
#endif
#ifdef SYS_kexec_file_load
  cases.insert(cases.end(), {ALLOWED(kexec_file_load)});
#endif
  // clang-format on
  ExpectVerdicts(cases);
}

TEST(SystemCallFilter, RefusesTheIoctlsThatTypeIntoATerminalOrSetAFilesFlags) {
  // The ext4 number of FS_IOC_SETVERSION, which <linux/fs.h> does not name.
  const std::uint64_t ext4_setversion = _IOW('f', 4, long);
  const std::uint64_t ext4_setversion32 = _IOW('f', 4, int);
  // clang-format off
  ExpectVerdicts({
      {"TIOCSTI", Call(SYS_ioctl, 0, TIOCSTI), kEperm},
      {"TIOCLINUX", Call(SYS_ioctl, 1, TIOCLINUX), kEperm},
      {"FS_IOC_SETFLAGS", Call(SYS_ioctl, 3, FS_IOC_SETFLAGS), kEperm},
      {"FS_IOC32_SETFLAGS", Call(SYS_ioctl, 3, FS_IOC32_SETFLAGS), kEperm},
      {"FS_IOC_FSSETXATTR", Call(SYS_ioctl, 3, FS_IOC_FSSETXATTR), kEperm},
      {"FS_IOC_SETVERSION", Call(SYS_ioctl, 3, FS_IOC_SETVERSION), kEperm},
      {"FS_IOC32_SETVERSION", Call(SYS_ioctl, 3, FS_IOC32_SETVERSION), kEperm},
      {"ext4's SETVERSION", Call(SYS_ioctl, 3, ext4_setversion), kEperm},
      {"ext4's SETVERSION, 32-bit", Call(SYS_ioctl, 3, ext4_setversion32), kEperm},
      // The kernel reads the request as 32 bits, whatever stands above them.
      {"TIOCSTI with high bits", Call(SYS_ioctl, 0, 0xffffffff00000000ULL | TIOCSTI), kEperm},
      {"TIOCLINUX with high bits", Call(SYS_ioctl, 0, 0x100000000ULL | TIOCLINUX), kEperm},
      {"FS_IOC_SETFLAGS with high bits", Call(SYS_ioctl, 3, 0x500000000ULL | FS_IOC_SETFLAGS), kEperm},
      {"TCGETS", Call(SYS_ioctl, 1, TCGETS), kAllowed},
      {"TIOCGWINSZ", Call(SYS_ioctl, 1, TIOCGWINSZ), kAllowed},
      {"FIONREAD", Call(SYS_ioctl, 3, FIONREAD), kAllowed},
      {"FS_IOC_GETFLAGS", Call(SYS_ioctl, 3, FS_IOC_GETFLAGS), kAllowed},
      {"FS_IOC_FSGETXATTR", Call(SYS_ioctl, 3, FS_IOC_FSGETXATTR), kAllowed},
      {"FS_IOC_GETVERSION", Call(SYS_ioctl, 3, FS_IOC_GETVERSION), kAllowed},
      {"TIOCSTI as the descriptor, not the request", Call(SYS_ioctl, TIOCSTI, TCGETS), kAllowed},
      {"TIOCSTI as another call's argument", Call(SYS_read, 0, TIOCSTI), kAllowed},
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

#ifdef SYS_socketcall
// Where the socket calls also go through the multiplexer, listen and accept are refused
// there too; the rest of what it multiplexes is a lookup's.
TEST(SystemCallFilter, RefusesListeningThroughTheSocketMultiplexer) {
  // clang-format off
  ExpectVerdicts({
      {"SYS_LISTEN", Call(SYS_socketcall, 4), kEperm},
      {"SYS_ACCEPT", Call(SYS_socketcall, 5), kEperm},
      {"SYS_ACCEPT4", Call(SYS_socketcall, 18), kEperm},
      {"SYS_LISTEN with high bits", Call(SYS_socketcall, 0x100000004ULL), kEperm},
      {"SYS_SOCKET", Call(SYS_socketcall, 1), kAllowed},
      {"SYS_BIND", Call(SYS_socketcall, 2), kAllowed},
      {"SYS_CONNECT", Call(SYS_socketcall, 3), kAllowed},
      {"SYS_SENDTO", Call(SYS_socketcall, 11), kAllowed},
      {"SYS_RECVFROM", Call(SYS_socketcall, 12), kAllowed},
      {"SYS_SENDMMSG", Call(SYS_socketcall, 20), kAllowed},
  });
  // clang-format on
}
#endif

TEST(SystemCallFilter, RefusesEveryCallOfAnotherConvention) {
  const std::uint32_t architectures[] = {AUDIT_ARCH_X86_64,
                                         AUDIT_ARCH_I386,
                                         AUDIT_ARCH_AARCH64,
                                         AUDIT_ARCH_ARM,
                                         AUDIT_ARCH_S390,
                                         AUDIT_ARCH_S390X,
                                         AUDIT_ARCH_PPC64LE,
                                         AUDIT_ARCH_PPC64,
                                         AUDIT_ARCH_PPC,
                                         AUDIT_ARCH_MIPSEL64,
                                         0};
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

// Since Linux 5.11 the kernel runs a new program once for every call number when it is
// installed, as far as the program reads nothing but the number and the architecture,
// and lets the calls that reach "allow" that way through without running it again. Each
// such run costs the kernel the length of its path; this program stops all of them at
// its first instruction, so that none is settled at install and every call runs it.
// Emulated here as the kernel does it (kernel/seccomp.c, seccomp_is_const_allow).
TEST(SystemCallFilter, TheKernelsEvaluationAtInstallSettlesNoCall) {
  PROGRAM_OR_SKIP(filter);
  const auto settled = [&filter](std::uint32_t number, std::uint32_t architecture, int* steps) {
    std::uint32_t a = 0;
    *steps = 0;
    for (std::size_t pc = 0; pc < filter.length; ++pc, ++*steps) {
      const FilterInstruction& op = filter.instructions[pc];
      switch (op.code) {
        case BPF_LD | BPF_W | BPF_ABS:
          if (op.k == offsetof(seccomp_data, nr)) {
            a = number;
          } else if (op.k == offsetof(seccomp_data, arch)) {
            a = architecture;
          } else {
            return false;  // depends on the call: the kernel gives up
          }
          break;
        case BPF_JMP | BPF_JEQ | BPF_K:
          pc += a == op.k ? op.jt : op.jf;
          break;
        case BPF_JMP | BPF_JGE | BPF_K:
          pc += a >= op.k ? op.jt : op.jf;
          break;
        case BPF_JMP | BPF_JGT | BPF_K:
          pc += a > op.k ? op.jt : op.jf;
          break;
        case BPF_JMP | BPF_JSET | BPF_K:
          pc += (a & op.k) != 0 ? op.jt : op.jf;
          break;
        case BPF_ALU | BPF_AND | BPF_K:
          a &= op.k;
          break;
        case BPF_RET | BPF_K:
          return op.k == SECCOMP_RET_ALLOW;
        default:
          return false;
      }
    }
    return false;
  };
  for (std::uint32_t number = 0; number < 1024; ++number) {
    int steps = 0;
    EXPECT_FALSE(settled(number, kOwnArchitecture, &steps)) << "call " << number;
    EXPECT_EQ(steps, 0) << "the evaluation of call " << number << " ran past the first instruction";
  }
}

std::vector<sock_filter> AsKernelProgram(const Filter& filter) {
  std::vector<sock_filter> program;
  for (std::size_t i = 0; i < filter.length; ++i) {
    const FilterInstruction& op = filter.instructions[i];
    program.push_back({op.code, op.jt, op.jf, op.k});
  }
  return program;
}

#ifdef TRELVAN_TEST_CROSS
// Under qemu's user-mode emulation no filter reaches the kernel: the program is written
// out for the native build's unit test to install (tests/cross/run.sh), where
// TRELVAN_FILTER_PROGRAM_OUT names the file.
TEST(SystemCallFilter, TheKernelTakesTheProgram) {
  PROGRAM_OR_SKIP(filter);
  const char* out = std::getenv("TRELVAN_FILTER_PROGRAM_OUT");
  if (out == nullptr) GTEST_SKIP() << "installed by the native build's test (tests/cross/run.sh)";
  std::FILE* file = std::fopen(out, "w");
  ASSERT_NE(file, nullptr) << out;
  for (const sock_filter& op : AsKernelProgram(filter)) {
    std::fprintf(file, "%u %u %u %u\n", op.code, op.jt, op.jf, op.k);
  }
  std::fclose(file);
}
#else
// The kernel's own check of a program, which does not depend on the architecture the
// program filters: installed in a child, which ends by SIGILL once it is in (every call
// of this machine's convention may be refused by then) or exits with the error number
// of the refusal.
std::string KernelRefusal(const std::vector<sock_filter>& program) {
  const pid_t child = fork();
  if (child == 0) {
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    sock_fprog fprog{static_cast<unsigned short>(program.size()),
                     const_cast<sock_filter*>(program.data())};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(errno);
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) != 0) _exit(errno);
    __builtin_trap();
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGILL) return "";
  if (WIFEXITED(status)) return std::strerror(WEXITSTATUS(status));
  return "ended otherwise, status " + std::to_string(status);
}

// A program as text, an instruction a line ("code jt jf k"), so that a cross build's
// program reaches this machine's kernel whatever the two byte orders.
std::vector<sock_filter> ReadProgram(const std::string& path) {
  std::vector<sock_filter> program;
  std::FILE* in = std::fopen(path.c_str(), "r");
  if (in == nullptr) return program;
  unsigned code, jt, jf, k;
  while (std::fscanf(in, "%u %u %u %u", &code, &jt, &jf, &k) == 4) {
    program.push_back({static_cast<std::uint16_t>(code), static_cast<std::uint8_t>(jt),
                       static_cast<std::uint8_t>(jf), k});
  }
  std::fclose(in);
  return program;
}

// Installed on this machine's kernel, the program is taken, and the kernel then refuses
// what the interpreter above refuses: a call on the list and one of another convention.
// Where the kernel takes no filter at all (built without seccomp, or a container that
// refuses it), there is nothing to learn of a program: why, or "".
std::string KernelTakesNoFilter() {
  const std::string refusal = KernelRefusal({{BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW}});
  return refusal.empty() ? "" : "this kernel takes no seccomp filter at all: " + refusal;
}

TEST(SystemCallFilter, TheKernelTakesTheProgram) {
  PROGRAM_OR_SKIP(filter);
  const std::string no_filter = KernelTakesNoFilter();
  if (!no_filter.empty()) GTEST_SKIP() << no_filter;
  EXPECT_EQ(KernelRefusal(AsKernelProgram(filter)), "");
  const pid_t child = fork();
  if (child == 0) {
    std::vector<sock_filter> program = AsKernelProgram(filter);
    sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(10);
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) != 0) _exit(13);
    if (syscall(SYS_keyctl, 0L, -3L, 0L) != -1 || errno != EPERM) _exit(11);
    if (syscall(SYS_getppid) <= 0) _exit(12);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// The programs of the cross builds, written out under qemu (tests/cross/run.sh names
// them in TRELVAN_FILTER_PROGRAMS): the kernel takes each.
TEST(SystemCallFilter, TheKernelTakesEachCrossBuildsProgram) {
  const char* paths = std::getenv("TRELVAN_FILTER_PROGRAMS");
  if (paths == nullptr) GTEST_SKIP() << "no cross build's program given (tests/cross/run.sh)";
  const std::string no_filter = KernelTakesNoFilter();
  if (!no_filter.empty()) GTEST_SKIP() << no_filter;
  std::istringstream words(paths);
  for (std::string path; words >> path;) {
    const std::vector<sock_filter> program = ReadProgram(path);
    ASSERT_FALSE(program.empty()) << "no program in " << path;
    EXPECT_EQ(KernelRefusal(program), "") << path;
  }
}
#endif

}  // namespace
}  // namespace trelvan::sandbox
