// The sandbox's seccomp program, run here by a small classic-BPF interpreter on call
// data made by hand, so that every architecture's program is checked where it cannot be
// installed (qemu's user-mode emulation refuses it). The calls and their verdicts are
// spelt out here from the kernel's and the C library's names, not taken from the
// program's list, which is read only to hold doc/sandbox.md's list and this test's
// groups to its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/fiemap.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>  // struct termios, which TCGETS names on some architectures
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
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
  std::uint32_t x = 0;
  std::uint32_t memory[BPF_MEMWORDS] = {};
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
      case BPF_ALU | BPF_RSH | BPF_K:
        a = op.k < 32 ? a >> op.k : 0;
        ++pc;
        break;
      case BPF_ALU | BPF_LSH | BPF_X:
        a = x < 32 ? a << x : 0;
        ++pc;
        break;
      case BPF_MISC | BPF_TAX:
        x = a;
        ++pc;
        break;
      case BPF_LD | BPF_IMM:
        a = op.k;
        ++pc;
        break;
      case BPF_ST:
      case BPF_LD | BPF_MEM:
        if (op.k >= BPF_MEMWORDS) {
          ADD_FAILURE() << "scratch memory out of range at " << pc;
          return 0;
        }
        if (op.code == BPF_ST) {
          memory[op.k] = a;
        } else {
          a = memory[op.k];
        }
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

seccomp_data Call3(long number, std::uint64_t arg0, std::uint64_t arg1, std::uint64_t arg2) {
  seccomp_data data = Call(number, arg0, arg1);
  data.args[2] = arg2;
  return data;
}

seccomp_data Call4(long number, std::uint64_t arg0, std::uint64_t arg1, std::uint64_t arg2,
                   std::uint64_t arg3) {
  seccomp_data data = Call3(number, arg0, arg1, arg2);
  data.args[3] = arg3;
  return data;
}

// A send with `flags`, where each call takes them: sendto's and sendmmsg's fourth argument,
// sendmsg's third.
seccomp_data SendTo(std::uint64_t flags) { return Call4(SYS_sendto, 3, 0, 1, flags); }
seccomp_data SendMsg(std::uint64_t flags) { return Call3(SYS_sendmsg, 3, 0, flags); }
seccomp_data SendMmsg(std::uint64_t flags) { return Call4(SYS_sendmmsg, 3, 0, 1, flags); }

// prlimit64 of `pid`, with a new limit at `new_limit` (0: none, a read).
seccomp_data Prlimit(std::uint64_t pid, std::uint64_t resource, std::uint64_t new_limit) {
  return Call4(SYS_prlimit64, pid, resource, new_limit, 0x7ffd2000);
}

// TCP Fast Open in a send's flags (<sys/socket.h>'s MSG_FASTOPEN).
constexpr std::uint64_t kFastOpen = 0x20000000;
// The protocols of <netinet/in.h> that no lookup uses, by number.
constexpr std::uint64_t kMptcp = 262;
constexpr std::uint64_t kL2tp = 115;
constexpr std::uint64_t kSockDccp = 6;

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
  if (value == SECCOMP_RET_TRAP) return "SIGSYS";
  return "return value " + std::to_string(value);
}

struct Expectation {
  const char* what;
  seccomp_data data;
  std::uint32_t verdict;
};

#ifdef SYS_socketcall
// The multiplexer's socket and sends, which the program reads only as the direct calls:
// trapped on i386, for the handler to make them again so, refused elsewhere.
#if defined(__i386__)
constexpr const char* kRemadeVerdict = "SIGSYS";
#else
constexpr const char* kRemadeVerdict = "EPERM";
#endif
#endif

// The process id the tests give the program, which it lets signal itself alone.
constexpr std::uint32_t kPid = 4242;

// The program of this build, or a skip where the target has none (the tool then runs
// without a filter).
#define PROGRAM_OR_SKIP(filter)                                                    \
  const Filter filter = SystemCallFilter(kPid, {true, true, true});                \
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

#define ALLOWED(name) \
  { #name, Call(SYS_##name), kAllowed }
#define NOT_LISTED(name) \
  { #name, Call(SYS_##name), kEnosys }

// The groups of the list (doc/sandbox.md), as this test expects each of them: the calls
// a lookup makes, with a lookup's arguments where the program reads them, and calls and
// arguments of the same kind that must stay refused, with their error. Spelt out here,
// never read from the program's list: a call or an argument added to the list by mistake
// fails here or in RefusesEveryCallNoGroupAllows.
struct GroupExpectation {
  const char* name;
  std::vector<Expectation> cases;
};

// A terminal's, a socket's and an interface's requests; no file system's.
#if !defined(__powerpc64__)
constexpr std::uint32_t kTcgets2 = 0x802c542a;  // _IOR('T', 0x2A, struct termios2)
#endif

std::vector<GroupExpectation> ExpectedGroups() {
  // clang-format off
  return {
      {"memory", {
          ALLOWED(brk), ALLOWED(munmap), ALLOWED(mprotect), ALLOWED(mremap), ALLOWED(madvise),
#ifdef SYS_mmap2
          ALLOWED(mmap2),
#else
          ALLOWED(mmap),
#endif
          NOT_LISTED(memfd_create), NOT_LISTED(pkey_mprotect), NOT_LISTED(mlock),
          NOT_LISTED(mbind), NOT_LISTED(process_madvise), NOT_LISTED(userfaultfd)}},
      {"reading files", {
          {"openat for reading", Call3(SYS_openat, AT_FDCWD, 0, O_RDONLY | O_CLOEXEC), kAllowed},
          ALLOWED(close), ALLOWED(read), ALLOWED(pread64), ALLOWED(readv), ALLOWED(lseek),
          ALLOWED(getdents64), ALLOWED(readlinkat), ALLOWED(faccessat), ALLOWED(statx),
          ALLOWED(fstat), ALLOWED(dup), ALLOWED(dup3),
          {"fcntl F_GETFL", Call(SYS_fcntl, 3, F_GETFL), kAllowed},
          {"fcntl F_SETFL", Call(SYS_fcntl, 3, F_SETFL), kAllowed},
          {"fcntl F_SETFD", Call(SYS_fcntl, 3, F_SETFD), kAllowed},
          {"fcntl F_DUPFD_CLOEXEC", Call(SYS_fcntl, 3, F_DUPFD_CLOEXEC), kAllowed},
#ifdef SYS_newfstatat
          ALLOWED(newfstatat),
#endif
#ifdef SYS_open
          {"open for reading", Call(SYS_open, 0, O_RDONLY), kAllowed},
          ALLOWED(stat), ALLOWED(lstat), ALLOWED(access), ALLOWED(dup2),
          {"open for writing", Call(SYS_open, 0, O_WRONLY), kEperm},
#endif
#ifdef SYS__llseek
          ALLOWED(_llseek),
#endif
#ifdef SYS_fstat64
          ALLOWED(fstat64), ALLOWED(stat64), ALLOWED(lstat64),
          ALLOWED(fstatat64),
          {"fcntl64 F_GETFL", Call(SYS_fcntl64, 3, F_GETFL), kAllowed},
          {"fcntl64 F_SETLK", Call(SYS_fcntl64, 3, F_SETLK), kEperm},
#endif
          {"openat for writing", Call3(SYS_openat, AT_FDCWD, 0, O_WRONLY), kEperm},
          {"fcntl F_SETOWN", Call(SYS_fcntl, 3, F_SETOWN), kEperm},
          {"faccessat2", Call(439), kEnosys}, NOT_LISTED(openat2), NOT_LISTED(getcwd),
          NOT_LISTED(fgetxattr), NOT_LISTED(name_to_handle_at), NOT_LISTED(inotify_init1),
          NOT_LISTED(fanotify_init)}},
      {"writing the answer", {
          ALLOWED(write), ALLOWED(writev),
          NOT_LISTED(pwrite64), NOT_LISTED(pwritev), NOT_LISTED(sendfile), NOT_LISTED(splice),
          NOT_LISTED(ftruncate), NOT_LISTED(fallocate), NOT_LISTED(fsync)}},
      {"sockets", {
          {"socket AF_INET", Call(SYS_socket, AF_INET, SOCK_DGRAM), kAllowed},
          {"socket AF_INET6", Call(SYS_socket, AF_INET6, SOCK_STREAM), kAllowed},
          {"socket AF_INET, the resolver's UDP", Call3(SYS_socket, AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), kAllowed},
          {"socket AF_INET6, IPPROTO_TCP", Call3(SYS_socket, AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP), kAllowed},
          {"socket AF_INET, IPPROTO_UDP", Call3(SYS_socket, AF_INET, SOCK_DGRAM, IPPROTO_UDP), kAllowed},
          {"socket AF_UNIX", Call(SYS_socket, AF_UNIX, SOCK_STREAM), kAllowed},
          {"socket AF_NETLINK, NETLINK_ROUTE", Call3(SYS_socket, AF_NETLINK, SOCK_RAW, 0), kAllowed},
          ALLOWED(connect), ALLOWED(bind),
          {"sendto MSG_NOSIGNAL (the resolver's)", SendTo(MSG_NOSIGNAL), kAllowed},
          {"sendmsg MSG_NOSIGNAL", SendMsg(MSG_NOSIGNAL), kAllowed},
          {"sendmmsg MSG_NOSIGNAL", SendMmsg(MSG_NOSIGNAL), kAllowed},
          ALLOWED(recvfrom), ALLOWED(recvmsg), ALLOWED(recvmmsg), ALLOWED(getsockname),
          ALLOWED(getpeername), ALLOWED(setsockopt), ALLOWED(getsockopt), ALLOWED(shutdown),
          {"ioctl TCGETS", Call(SYS_ioctl, 1, TCGETS), kAllowed},
          {"ioctl TIOCGWINSZ", Call(SYS_ioctl, 1, TIOCGWINSZ), kAllowed},
          {"ioctl FIONREAD", Call(SYS_ioctl, 5, FIONREAD), kAllowed},
          {"ioctl FIONBIO", Call(SYS_ioctl, 5, FIONBIO), kAllowed},
          {"ioctl SIOCGIFINDEX", Call(SYS_ioctl, 3, SIOCGIFINDEX), kAllowed},
#if !defined(__powerpc64__)
          {"ioctl TCGETS2", Call(SYS_ioctl, 1, kTcgets2), kAllowed},
#endif
#ifdef SYS_recvmmsg_time64
          ALLOWED(recvmmsg_time64),
#endif
#ifdef SYS_send
          {"send MSG_NOSIGNAL (the resolver's, on 32-bit arm and ppc64el)", Call4(SYS_send, 3, 0, 1, MSG_NOSIGNAL), kAllowed},
          ALLOWED(recv),
          {"send MSG_FASTOPEN", Call4(SYS_send, 3, 0, 1, kFastOpen), kEperm},
#endif
#ifdef SYS_socketcall
          {"socketcall SYS_CONNECT", Call(SYS_socketcall, 3), kAllowed},
          {"socketcall SYS_LISTEN", Call(SYS_socketcall, 4), kEperm},
#endif
          {"socket AF_PACKET", Call(SYS_socket, AF_PACKET, SOCK_RAW), kEperm},
          {"socket AF_NETLINK, sock_diag", Call3(SYS_socket, AF_NETLINK, SOCK_RAW, NETLINK_SOCK_DIAG), kEperm},
          {"socket AF_INET, MPTCP", Call3(SYS_socket, AF_INET, SOCK_STREAM, kMptcp), kEperm},
          {"socket AF_INET, SCTP", Call3(SYS_socket, AF_INET, SOCK_STREAM, IPPROTO_SCTP), kEperm},
          {"socket AF_INET6, UDP-Lite", Call3(SYS_socket, AF_INET6, SOCK_DGRAM, IPPROTO_UDPLITE), kEperm},
          {"socket AF_INET, DCCP", Call3(SYS_socket, AF_INET, kSockDccp, 0), kEperm},
          {"socket AF_INET, ICMP datagrams", Call3(SYS_socket, AF_INET, SOCK_DGRAM, IPPROTO_ICMP), kEperm},
          {"socket AF_INET, raw", Call3(SYS_socket, AF_INET, SOCK_RAW, IPPROTO_RAW), kEperm},
          {"socket AF_UNIX, PF_UNIX", Call3(SYS_socket, AF_UNIX, SOCK_STREAM, PF_UNIX), kEperm},
          {"sendto MSG_FASTOPEN", SendTo(MSG_NOSIGNAL | kFastOpen), kEperm},
          {"sendmsg MSG_FASTOPEN", SendMsg(kFastOpen), kEperm},
          {"sendmmsg MSG_FASTOPEN", SendMmsg(kFastOpen), kEperm},
          {"ioctl TIOCSTI", Call(SYS_ioctl, 0, TIOCSTI), kEperm},
          NOT_LISTED(listen), NOT_LISTED(accept4), NOT_LISTED(socketpair)}},
      {"waiting and time", {
          ALLOWED(ppoll), ALLOWED(clock_gettime), ALLOWED(gettimeofday), ALLOWED(clock_nanosleep),
          ALLOWED(nanosleep),
#ifdef SYS_poll
          ALLOWED(poll),
#endif
#ifdef SYS_clock_gettime64
          ALLOWED(clock_gettime64), ALLOWED(ppoll_time64), ALLOWED(clock_nanosleep_time64),
#endif
          NOT_LISTED(clock_settime), NOT_LISTED(settimeofday), NOT_LISTED(adjtimex),
          NOT_LISTED(timer_create), NOT_LISTED(timerfd_create), NOT_LISTED(epoll_create1)}},
      {"threads", {
          ALLOWED(futex), ALLOWED(set_robust_list), ALLOWED(rseq), ALLOWED(set_tid_address),
          ALLOWED(sched_yield),
          {"clone a thread", Clone(CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD), kAllowed},
#ifdef SYS_futex_time64
          ALLOWED(futex_time64),
#endif
          {"clone a process", Clone(SIGCHLD), kEperm},
          NOT_LISTED(clone3), NOT_LISTED(unshare), NOT_LISTED(setns), NOT_LISTED(set_mempolicy)}},
      {"signals", {
          ALLOWED(rt_sigaction), ALLOWED(rt_sigprocmask), ALLOWED(rt_sigreturn),
          ALLOWED(restart_syscall),
          {"kill itself", Call(SYS_kill, kPid, SIGABRT), kAllowed},
          {"tgkill itself (abort)", Call3(SYS_tgkill, kPid, kPid, SIGABRT), kAllowed},
#ifdef SYS_sigreturn
          ALLOWED(sigreturn),
#endif
          {"kill another", Call(SYS_kill, kPid + 1, SIGKILL), kEperm},
          {"tgkill another", Call3(SYS_tgkill, kPid + 1, kPid + 1, SIGKILL), kEperm},
          NOT_LISTED(tkill), NOT_LISTED(rt_sigqueueinfo), NOT_LISTED(sigaltstack),
          NOT_LISTED(pidfd_send_signal), NOT_LISTED(signalfd4)}},
      {"the process itself", {
          ALLOWED(getpid), ALLOWED(gettid), ALLOWED(getppid), ALLOWED(getuid), ALLOWED(geteuid),
          ALLOWED(getgid), ALLOWED(getegid), ALLOWED(getresuid), ALLOWED(getresgid),
          ALLOWED(getgroups), ALLOWED(uname), ALLOWED(getrandom),
          {"prlimit64 reading its own", Prlimit(0, RLIMIT_STACK, 0), kAllowed},
          {"prctl PR_CAPBSET_READ", Call(SYS_prctl, PR_CAPBSET_READ, 0), kAllowed},
#ifdef SYS_getuid32
          ALLOWED(getuid32), ALLOWED(geteuid32), ALLOWED(getgid32), ALLOWED(getegid32),
          ALLOWED(getresuid32), ALLOWED(getresgid32), ALLOWED(getgroups32),
#endif
#ifdef SYS_ugetrlimit
          ALLOWED(ugetrlimit),
#endif
          {"prlimit64 of another", Call(SYS_prlimit64, kPid + 1, RLIMIT_NOFILE), kEperm},
          {"prlimit64 raising its own core limit", Prlimit(0, RLIMIT_CORE, 0x7ffd1000), kEperm},
#ifdef SYS_setrlimit
          NOT_LISTED(setrlimit),
#endif
          {"prctl PR_SET_NAME", Call(SYS_prctl, PR_SET_NAME, 0), kEperm},
          NOT_LISTED(setuid), NOT_LISTED(setresuid), NOT_LISTED(setgroups), NOT_LISTED(capset),
          NOT_LISTED(setpriority), NOT_LISTED(sched_getaffinity), NOT_LISTED(getrusage),
          NOT_LISTED(seccomp), NOT_LISTED(ptrace)}},
      {"the end", {
          ALLOWED(exit), ALLOWED(exit_group),
          NOT_LISTED(execve), NOT_LISTED(execveat), NOT_LISTED(wait4), NOT_LISTED(reboot)}},
  };
  // clang-format on
}

TEST(SystemCallFilter, AllowsWhatEachGroupIsForAndNoMore) {
  for (const GroupExpectation& group : ExpectedGroups()) {
    SCOPED_TRACE(group.name);
    ExpectVerdicts(group.cases);
  }
}

// Every call number no group above allows a lookup: ENOSYS, with any arguments, so that a
// call put on the list by mistake, allowed outright or checked, is found.
TEST(SystemCallFilter, RefusesEveryCallNoGroupAllows) {
  PROGRAM_OR_SKIP(filter);
  std::set<std::uint32_t> allowed;
  for (const GroupExpectation& group : ExpectedGroups()) {
    for (const Expectation& c : group.cases) {
      if (c.verdict == kAllowed) allowed.insert(static_cast<std::uint32_t>(c.data.nr));
    }
  }
  for (std::uint32_t number = 0; number < 1100; ++number) {
    if (allowed.count(number) != 0) continue;
    for (const std::uint64_t argument :
         {std::uint64_t{0}, std::uint64_t{kPid}, ~std::uint64_t{0}}) {
      seccomp_data data = Call3(number, argument, argument, argument);
      EXPECT_EQ(Verdict(trelvan::sandbox::Run(filter, data)), "ENOSYS")
          << "call " << number << ", arguments " << argument;
    }
  }
}

// This architecture as doc/sandbox.md names it.
#if defined(__x86_64__)
constexpr const char* kOwnArchitectureName = "x86-64";
#elif defined(__aarch64__)
constexpr const char* kOwnArchitectureName = "arm64";
#elif defined(__arm__)
constexpr const char* kOwnArchitectureName = "armhf";
#elif defined(__s390x__)
constexpr const char* kOwnArchitectureName = "s390x";
#elif defined(__powerpc64__)
constexpr const char* kOwnArchitectureName = "ppc64el";
#elif defined(__i386__)
constexpr const char* kOwnArchitectureName = "i386";
#else
constexpr const char* kOwnArchitectureName = "";
#endif

struct DocumentedGroup {
  std::string name;
  std::string why;
  std::vector<std::string> calls;  // those this architecture has
};

// doc/sandbox.md's list of the groups: the bullets "- **NAME**: WHY. Calls: LIST." where
// LIST is "`call`, `call` (armhf, i386), `call` (not arm64)", a call that only some
// architectures have followed by them (or by those that lack it). Adds a failure for a
// bullet or an architecture it cannot read.
std::vector<DocumentedGroup> ReadDocumentedGroups(const std::string& path) {
  std::vector<DocumentedGroup> groups;
  std::FILE* in = std::fopen(path.c_str(), "r");
  if (in == nullptr) {
    ADD_FAILURE() << "cannot read " << path;
    return groups;
  }
  std::vector<std::string> bullets;
  bool in_bullet = false;
  for (char line[4096]; std::fgets(line, sizeof line, in) != nullptr;) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.rfind("  - **", 0) == 0) {
      bullets.push_back(text.substr(4));
      in_bullet = true;
    } else if (in_bullet && text.rfind("    ", 0) == 0) {
      bullets.back() += " " + text.substr(4);
    } else {
      in_bullet = false;
    }
  }
  std::fclose(in);
  const std::set<std::string> architectures = {"x86-64", "arm64",   "armhf",
                                               "s390x",  "ppc64el", "i386"};
  const std::regex call("`([a-z0-9_]+)`(?: \\((not )?([a-z0-9, -]+)\\))?(, |$)");
  for (const std::string& bullet : bullets) {
    const std::size_t name_end = bullet.find("**: ");
    const std::size_t why_end = bullet.find(". Calls: ");
    if (why_end == std::string::npos) continue;  // a bullet of another list
    if (name_end == std::string::npos || name_end > why_end) {
      ADD_FAILURE() << "a group with no name: " << bullet;
      continue;
    }
    const std::size_t list_start = why_end + 9;
    const std::string list = bullet.substr(list_start, bullet.find('.', list_start) - list_start);
    DocumentedGroup group{
        bullet.substr(2, name_end - 2), bullet.substr(name_end + 4, why_end - name_end - 4), {}};
    std::size_t read = 0;
    for (std::sregex_iterator it(list.begin(), list.end(), call), end; it != end; ++it) {
      const std::smatch& m = *it;
      if (static_cast<std::size_t>(m.position()) != read) break;
      read += m.length();
      bool here = true;
      if (m[3].matched) {
        std::set<std::string> named;
        std::istringstream words(std::regex_replace(m[3].str(), std::regex(","), " "));
        for (std::string word; words >> word;) {
          if (architectures.count(word) == 0) ADD_FAILURE() << "no architecture " << word;
          named.insert(word);
        }
        here = (named.count(kOwnArchitectureName) != 0) != m[2].matched;
      }
      if (here) group.calls.push_back(m[1]);
    }
    if (read != list.size()) {
      ADD_FAILURE() << "a list of calls not read past " << list.substr(read);
    }
    groups.push_back(group);
  }
  return groups;
}

// doc/sandbox.md names the groups, what each is for and its calls, as the program has
// them on this architecture (every architecture's unit test holds its own).
TEST(SystemCallFilter, TheDocumentListsEachGroup) {
  PROGRAM_OR_SKIP(filter);
  const std::vector<DocumentedGroup> documented = ReadDocumentedGroups(TRELVAN_TEST_SANDBOX_DOC);
  const FilterGroups groups = SystemCallGroups();
  ASSERT_EQ(documented.size(), groups.count) << "the groups in " << TRELVAN_TEST_SANDBOX_DOC;
  for (std::size_t i = 0; i < groups.count; ++i) {
    const FilterGroup& group = groups.groups[i];
    EXPECT_EQ(documented[i].name, group.name);
    EXPECT_EQ(documented[i].why, group.why) << group.name;
    std::vector<std::string> calls;
    for (std::size_t j = 0; j < group.count; ++j) calls.push_back(group.rules[j].name);
    EXPECT_EQ(documented[i].calls, calls) << group.name;
  }
}

// The groups of this test's expectation are the program's, and what each allows stands
// in the program's group of the same name.
TEST(SystemCallFilter, TheExpectationsGroupsAreTheProgramsGroups) {
  PROGRAM_OR_SKIP(filter);
  const FilterGroups groups = SystemCallGroups();
  const std::vector<GroupExpectation> expected = ExpectedGroups();
  ASSERT_EQ(expected.size(), groups.count);
  for (std::size_t i = 0; i < groups.count; ++i) {
    const FilterGroup& group = groups.groups[i];
    EXPECT_STREQ(expected[i].name, group.name);
    for (const Expectation& c : expected[i].cases) {
      if (c.verdict != kAllowed) continue;
      bool found = false;
      for (std::size_t j = 0; j < group.count; ++j) {
        found = found || group.rules[j].number == static_cast<std::uint32_t>(c.data.nr);
      }
      EXPECT_TRUE(found) << c.what << " is not in the program's group " << group.name;
    }
  }
}

// Every call off the list: ENOSYS, so that the C library and the modules fall back to
// what is on it. A sample: each of the groups a fault would want, and the newest number.
TEST(SystemCallFilter, RefusesEveryOtherCallWithEnosys) {
  // clang-format off
  std::vector<Expectation> cases = {
      // Other processes: their limits, priority, processors, scheduling, memory, files.
      NOT_LISTED(setpriority), NOT_LISTED(getpriority), NOT_LISTED(sched_setaffinity),
      NOT_LISTED(sched_getaffinity), {"faccessat2 (the C library falls back to faccessat)", Call(439), kEnosys},
      NOT_LISTED(sched_setscheduler), NOT_LISTED(sched_setparam), NOT_LISTED(sched_setattr),
      NOT_LISTED(ioprio_set),
      NOT_LISTED(migrate_pages), NOT_LISTED(move_pages), NOT_LISTED(ptrace),
      NOT_LISTED(process_vm_readv), NOT_LISTED(process_vm_writev), NOT_LISTED(pidfd_open),
      NOT_LISTED(pidfd_send_signal), NOT_LISTED(pidfd_getfd), NOT_LISTED(process_madvise),
      NOT_LISTED(kcmp),
      // New programs and processes (clone3 too: the C library then takes clone).
      NOT_LISTED(execve), NOT_LISTED(execveat), NOT_LISTED(clone3), NOT_LISTED(unshare),
      NOT_LISTED(setns),
      // Shared memory and queues of other processes.
      NOT_LISTED(mq_open), NOT_LISTED(mq_unlink), NOT_LISTED(memfd_create),
      // Files: writing, making, removing, their modes, owners, times and attributes.
      NOT_LISTED(mkdirat), NOT_LISTED(unlinkat), NOT_LISTED(renameat2), NOT_LISTED(linkat),
      NOT_LISTED(symlinkat), NOT_LISTED(mknodat), NOT_LISTED(truncate), NOT_LISTED(ftruncate),
      NOT_LISTED(fchmod), NOT_LISTED(fchmodat), NOT_LISTED(fchown), NOT_LISTED(fchownat),
      NOT_LISTED(utimensat), NOT_LISTED(setxattr), NOT_LISTED(fsetxattr), NOT_LISTED(removexattr),
      NOT_LISTED(flock), NOT_LISTED(openat2), NOT_LISTED(name_to_handle_at),
      NOT_LISTED(open_by_handle_at),
      // Listening, the keyrings, large parts of the kernel, mounts, the capabilities' calls.
      NOT_LISTED(listen), NOT_LISTED(accept4), NOT_LISTED(socketpair), NOT_LISTED(add_key),
      NOT_LISTED(request_key), NOT_LISTED(keyctl), NOT_LISTED(bpf), NOT_LISTED(perf_event_open),
      NOT_LISTED(userfaultfd), NOT_LISTED(io_uring_setup), NOT_LISTED(mount), NOT_LISTED(umount2),
      NOT_LISTED(move_mount), NOT_LISTED(fsopen), NOT_LISTED(pivot_root), NOT_LISTED(chroot),
      NOT_LISTED(init_module), NOT_LISTED(finit_module), NOT_LISTED(kexec_load),
      NOT_LISTED(reboot), NOT_LISTED(settimeofday), NOT_LISTED(clock_settime),
      NOT_LISTED(sethostname), NOT_LISTED(swapon), NOT_LISTED(acct),
      NOT_LISTED(setuid), NOT_LISTED(setresuid), NOT_LISTED(capset), NOT_LISTED(seccomp),
      NOT_LISTED(landlock_create_ruleset),
      {"the newest call a kernel may have", Call(1023), kEnosys},
      {"a number no kernel has", Call(0x3fffffff), kEnosys},
  };
#ifdef SYS_fork
  cases.insert(cases.end(), {NOT_LISTED(fork)});
#endif
#ifdef SYS_vfork
  cases.insert(cases.end(), {NOT_LISTED(vfork)});
#endif
#ifdef SYS_shmget
  cases.insert(cases.end(), {NOT_LISTED(shmget), NOT_LISTED(shmat), NOT_LISTED(shmctl),
                             NOT_LISTED(msgget), NOT_LISTED(msgctl), NOT_LISTED(semget)});
#endif
#ifdef SYS_ipc
  cases.insert(cases.end(), {NOT_LISTED(ipc)});
#endif
#ifdef SYS_accept
  cases.insert(cases.end(), {NOT_LISTED(accept)});
#endif
#ifdef SYS_chmod
  cases.insert(cases.end(), {NOT_LISTED(chmod), NOT_LISTED(chown), NOT_LISTED(mkdir),
                             NOT_LISTED(unlink), NOT_LISTED(rename), NOT_LISTED(creat)});
#endif
  // clang-format on
  ExpectVerdicts(cases);
}

TEST(SystemCallFilter, AllowsOnlyTheIoctlsOfALookup) {
  // clang-format off
  ExpectVerdicts({
      {"TCGETS", Call(SYS_ioctl, 1, TCGETS), kAllowed},
      {"TIOCGWINSZ", Call(SYS_ioctl, 1, TIOCGWINSZ), kAllowed},
      {"FIONREAD", Call(SYS_ioctl, 3, FIONREAD), kAllowed},
      {"FIONBIO", Call(SYS_ioctl, 3, FIONBIO), kAllowed},
#if !defined(__powerpc64__)
      {"TCGETS2 (newer C libraries' isatty)", Call(SYS_ioctl, 1, 0x802c542a), kAllowed},
#endif
      {"TCSETS2", Call(SYS_ioctl, 1, 0x402c542b), kEperm},
      {"SIOCGIFINDEX (a nameserver's interface)", Call(SYS_ioctl, 3, SIOCGIFINDEX), kAllowed},
      {"SIOCSIFNAME, which renames an interface", Call(SYS_ioctl, 3, SIOCSIFNAME), kEperm},
      {"SIOCGIFCONF, the list of every interface", Call(SYS_ioctl, 3, SIOCGIFCONF), kEperm},
      // The kernel reads the request as 32 bits, whatever stands above them.
      {"FIONREAD with high bits", Call(SYS_ioctl, 3, 0x100000000ULL | FIONREAD), kAllowed},
      {"TIOCSTI", Call(SYS_ioctl, 0, TIOCSTI), kEperm},
      {"TIOCLINUX", Call(SYS_ioctl, 1, TIOCLINUX), kEperm},
      {"TIOCSPGRP (taking the terminal's foreground)", Call(SYS_ioctl, 0, TIOCSPGRP), kEperm},
      {"TCSETS", Call(SYS_ioctl, 0, TCSETS), kEperm},
      {"FS_IOC_SETFLAGS", Call(SYS_ioctl, 3, FS_IOC_SETFLAGS), kEperm},
      {"FS_IOC32_SETFLAGS", Call(SYS_ioctl, 3, FS_IOC32_SETFLAGS), kEperm},
      {"FS_IOC_FSSETXATTR", Call(SYS_ioctl, 3, FS_IOC_FSSETXATTR), kEperm},
      {"FS_IOC_SETVERSION", Call(SYS_ioctl, 3, FS_IOC_SETVERSION), kEperm},
      {"FS_IOC_SET_ENCRYPTION_POLICY", Call(SYS_ioctl, 3, FS_IOC_SET_ENCRYPTION_POLICY), kEperm},
      {"FS_IOC_REMOVE_ENCRYPTION_KEY", Call(SYS_ioctl, 3, FS_IOC_REMOVE_ENCRYPTION_KEY), kEperm},
      {"btrfs's subvolume create", Call(SYS_ioctl, 3, _IOW(0x94, 14, char[4096])), kEperm},
      {"btrfs's subvolume flags", Call(SYS_ioctl, 3, _IOW(0x94, 26, std::uint64_t)), kEperm},
      {"FS_IOC_GETFLAGS, of no lookup", Call(SYS_ioctl, 3, FS_IOC_GETFLAGS), kEperm},
      // The file systems' requests that only read: of no lookup either.
      {"FS_IOC_GETVERSION", Call(SYS_ioctl, 3, FS_IOC_GETVERSION), kEperm},
      {"FS_IOC32_GETVERSION", Call(SYS_ioctl, 3, FS_IOC32_GETVERSION), kEperm},
      {"EXT4_IOC_GETVERSION", Call(SYS_ioctl, 3, _IOR('f', 3, long)), kEperm},
      {"FS_IOC32_GETFLAGS", Call(SYS_ioctl, 3, FS_IOC32_GETFLAGS), kEperm},
      {"FS_IOC_FSGETXATTR", Call(SYS_ioctl, 3, FS_IOC_FSGETXATTR), kEperm},
      {"FS_IOC_GETFSLABEL", Call(SYS_ioctl, 3, FS_IOC_GETFSLABEL), kEperm},
      {"FS_IOC_FIEMAP", Call(SYS_ioctl, 3, FS_IOC_FIEMAP), kEperm},
      {"FS_IOC_GET_ENCRYPTION_POLICY", Call(SYS_ioctl, 3, FS_IOC_GET_ENCRYPTION_POLICY), kEperm},
      {"FIBMAP", Call(SYS_ioctl, 3, FIBMAP), kEperm},
      {"FIGETBSZ", Call(SYS_ioctl, 3, FIGETBSZ), kEperm},
      {"BLKGETSIZE64", Call(SYS_ioctl, 3, BLKGETSIZE64), kEperm},
      // And those that change a file system or what stands on it.
      {"FIFREEZE", Call(SYS_ioctl, 3, FIFREEZE), kEperm},
      {"FITHAW", Call(SYS_ioctl, 3, FITHAW), kEperm},
      {"FITRIM", Call(SYS_ioctl, 3, FITRIM), kEperm},
      {"FICLONE", Call(SYS_ioctl, 3, FICLONE), kEperm},
      {"FIDEDUPERANGE", Call(SYS_ioctl, 3, FIDEDUPERANGE), kEperm},
      {"FS_IOC_ADD_ENCRYPTION_KEY", Call(SYS_ioctl, 3, FS_IOC_ADD_ENCRYPTION_KEY), kEperm},
      {"TIOCSTI with high bits", Call(SYS_ioctl, 0, 0xffffffff00000000ULL | TIOCSTI), kEperm},
      {"TCGETS as the descriptor, not the request", Call(SYS_ioctl, TCGETS, TIOCSTI), kEperm},
  });
  // clang-format on
}

// Each checked argument over the values around a lookup's: of every request of the
// terminals', the sockets' and interfaces', and the file systems' types ('f', 'v', 'X',
// btrfs's 0x94, the block devices' 0x12), in every direction and of the sizes their
// arguments have, only a lookup's; of the first options of prctl, the commands of fcntl,
// the socket families, netlink's protocols, the multiplexer's sub-calls, each single flag
// of clone on a thread and of open for reading, only those spelt out here.
TEST(SystemCallFilter, AllowsOnlyALookupsValuesOfEachCheckedArgument) {
  PROGRAM_OR_SKIP(filter);
  const auto verdict = [&filter](const seccomp_data& data) {
    return Verdict(trelvan::sandbox::Run(filter, data));
  };
  const auto expect = [](bool allowed) { return allowed ? "allowed" : "EPERM"; };

  std::set<std::uint32_t> ioctls = {TCGETS, TIOCGWINSZ, FIONREAD, FIONBIO, SIOCGIFINDEX};
#if !defined(__powerpc64__)
  ioctls.insert(kTcgets2);
#endif
  const unsigned types[] = {'T', 't', 'f', 'v', 'X', 0x94, 0x12, 0x89};
  const unsigned directions[] = {_IOC_NONE, _IOC_READ, _IOC_WRITE, _IOC_READ | _IOC_WRITE};
  const unsigned sizes[] = {0, 1, 4, 8, 16, 28, 32, 44, 60, 256, 4096};
  for (const unsigned type : types) {
    for (const unsigned direction : directions) {
      for (const unsigned size : sizes) {
        for (unsigned number = 0; number < 256; ++number) {
          const std::uint32_t request = _IOC(direction, type, number, size);
          EXPECT_EQ(verdict(Call(SYS_ioctl, 3, request)), expect(ioctls.count(request) != 0))
              << "ioctl request " << std::hex << request;
        }
      }
    }
  }
  for (std::uint32_t option = 0; option < 128; ++option) {
    EXPECT_EQ(verdict(Call(SYS_prctl, option)),
              expect(option == PR_CAPBSET_READ || option == PR_GET_NAME))
        << "prctl option " << option;
  }
  const std::set<std::uint32_t> fcntls = {F_DUPFD, F_GETFD, F_SETFD,
                                          F_GETFL, F_SETFL, F_DUPFD_CLOEXEC};
  for (std::uint32_t command = 0; command < 1100; ++command) {
    EXPECT_EQ(verdict(Call(SYS_fcntl, 3, command)), expect(fcntls.count(command) != 0))
        << "fcntl command " << command;
  }
  // Each family with protocol 0 (netlink's routing); then each family's protocols, and an
  // internet socket's types, with each single flag: only a stream's or datagrams', TCP's or
  // UDP's (or 0), non-blocking or closed on exec.
  for (std::uint32_t family = 0; family < 64; ++family) {
    EXPECT_EQ(verdict(Call3(SYS_socket, family, SOCK_STREAM, 0)),
              expect(family == AF_UNIX || family == AF_INET || family == AF_INET6 ||
                     family == AF_NETLINK))
        << "socket family " << family;
  }
  for (std::uint32_t protocol = 0; protocol < 300; ++protocol) {
    const bool tcp_or_udp = protocol == 0 || protocol == IPPROTO_TCP || protocol == IPPROTO_UDP;
    for (const std::uint32_t family : {AF_INET, AF_INET6}) {
      EXPECT_EQ(verdict(Call3(SYS_socket, family, SOCK_STREAM, protocol)), expect(tcp_or_udp))
          << "family " << family << ", protocol " << protocol;
      EXPECT_EQ(verdict(Call3(SYS_socket, family, SOCK_DGRAM, protocol)), expect(tcp_or_udp))
          << "family " << family << ", protocol " << protocol;
    }
    EXPECT_EQ(verdict(Call3(SYS_socket, AF_UNIX, SOCK_DGRAM, protocol)), expect(protocol == 0))
        << "unix protocol " << protocol;
    EXPECT_EQ(verdict(Call3(SYS_socket, AF_NETLINK, SOCK_RAW, protocol)),
              expect(protocol == NETLINK_ROUTE))
        << "netlink protocol " << protocol;
  }
  for (std::uint32_t type = 0; type < 16; ++type) {
    EXPECT_EQ(verdict(Call3(SYS_socket, AF_INET6, type, 0)),
              expect(type == SOCK_STREAM || type == SOCK_DGRAM))
        << "internet socket type " << type;
  }
  for (int bit = 4; bit < 32; ++bit) {
    const std::uint32_t flag = 1U << bit;
    EXPECT_EQ(verdict(Call3(SYS_socket, AF_INET, SOCK_DGRAM | flag, 0)),
              expect(flag == SOCK_NONBLOCK || flag == SOCK_CLOEXEC))
        << "internet socket type with " << std::hex << flag;
  }
  // Each single flag of a send, and prlimit64's new limit, one bit at a time and in the
  // high word: no TCP Fast Open, no new limit.
  for (int bit = 0; bit < 64; ++bit) {
    const std::uint64_t flag = std::uint64_t{1} << bit;
    const bool fast_open = flag == kFastOpen;
    EXPECT_EQ(verdict(SendTo(flag)), expect(!fast_open)) << "sendto with " << std::hex << flag;
    EXPECT_EQ(verdict(SendMsg(flag)), expect(!fast_open)) << "sendmsg with " << std::hex << flag;
    EXPECT_EQ(verdict(SendMmsg(flag)), expect(!fast_open)) << "sendmmsg with " << std::hex << flag;
#ifdef SYS_send
    EXPECT_EQ(verdict(Call4(SYS_send, 3, 0, 1, flag)), expect(!fast_open))
        << "send with " << std::hex << flag;
#endif
    EXPECT_EQ(verdict(Prlimit(0, RLIMIT_CORE, flag)), "EPERM")
        << "new limit at " << std::hex << flag;
  }
#ifdef SYS_socketcall
  // <linux/net.h>: all but 0, listen (4), accept (5), socketpair (8), accept4 (18) and
  // what lies past sendmmsg (20); and socket (1), send (9), sendto (11), sendmsg (16) and
  // sendmmsg (20) only made again as the direct calls: trapped on i386, refused elsewhere.
  const std::set<std::uint32_t> socket_calls = {2, 3, 6, 7, 10, 12, 13, 14, 15, 17, 19};
  const std::set<std::uint32_t> remade = {1, 9, 11, 16, 20};
  for (std::uint32_t call = 0; call < 64; ++call) {
    EXPECT_EQ(verdict(Call(SYS_socketcall, call)), socket_calls.count(call) != 0 ? "allowed"
                                                   : remade.count(call) == 0     ? "EPERM"
                                                                                 : kRemadeVerdict)
        << "socketcall " << call;
  }
#endif
  const std::uint32_t thread = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD;
  const std::uint32_t namespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
                                   CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;
  const std::uint32_t writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
  for (int bit = 0; bit < 32; ++bit) {
    const std::uint32_t flag = 1U << bit;
    EXPECT_EQ(verdict(Clone(thread | flag)), expect((flag & namespaces) == 0))
        << "clone of a thread with " << std::hex << flag;
    EXPECT_EQ(verdict(Call3(SYS_openat, AT_FDCWD, 0, flag)), expect((flag & writing) == 0))
        << "openat with " << std::hex << flag;
  }
}

TEST(SystemCallFilter, AllowsTheSocketsOfALookupOnly) {
  // clang-format off
  ExpectVerdicts({
      {"AF_INET", Call(SYS_socket, AF_INET, SOCK_STREAM), kAllowed},
      {"AF_INET6", Call(SYS_socket, AF_INET6, SOCK_DGRAM), kAllowed},
      {"AF_UNIX", Call(SYS_socket, AF_UNIX, SOCK_STREAM), kAllowed},
      {"AF_NETLINK, NETLINK_ROUTE", Call3(SYS_socket, AF_NETLINK, SOCK_RAW, NETLINK_ROUTE), kAllowed},
      {"AF_INET with high bits", Call(SYS_socket, 0x700000000ULL | AF_INET, SOCK_STREAM), kAllowed},
      {"AF_INET, IPPROTO_UDP with high bits", Call3(SYS_socket, AF_INET, SOCK_DGRAM, 0x100000000ULL | IPPROTO_UDP), kAllowed},
      {"AF_INET6, SOCK_STREAM non-blocking, closed on exec", Call3(SYS_socket, AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP), kAllowed},
      {"AF_INET, MPTCP", Call3(SYS_socket, AF_INET, SOCK_STREAM, kMptcp), kEperm},
      {"AF_INET6, MPTCP", Call3(SYS_socket, AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, kMptcp), kEperm},
      {"AF_INET6, SCTP of packets", Call3(SYS_socket, AF_INET6, SOCK_SEQPACKET, IPPROTO_SCTP), kEperm},
      {"AF_INET, UDP-Lite", Call3(SYS_socket, AF_INET, SOCK_DGRAM, IPPROTO_UDPLITE), kEperm},
      {"AF_INET6, DCCP", Call3(SYS_socket, AF_INET6, kSockDccp, 0), kEperm},
      {"AF_INET, L2TP", Call3(SYS_socket, AF_INET, SOCK_DGRAM, kL2tp), kEperm},
      {"AF_INET6, ICMPv6 datagrams", Call3(SYS_socket, AF_INET6, SOCK_DGRAM, IPPROTO_ICMPV6), kEperm},
      {"AF_INET, raw UDP", Call3(SYS_socket, AF_INET, SOCK_RAW, IPPROTO_UDP), kEperm},
      {"AF_INET, SOCK_PACKET", Call3(SYS_socket, AF_INET, SOCK_PACKET, 0), kEperm},
      {"AF_INET, SOCK_STREAM with an unknown flag", Call3(SYS_socket, AF_INET, SOCK_STREAM | 0x10, 0), kEperm},
      {"AF_UNIX, PF_UNIX", Call3(SYS_socket, AF_UNIX, SOCK_STREAM, PF_UNIX), kEperm},
      {"AF_NETLINK, NETLINK_ROUTE with high bits", Call3(SYS_socket, AF_NETLINK, SOCK_RAW, 0x100000000ULL), kAllowed},
      {"AF_NETLINK, sock_diag", Call3(SYS_socket, AF_NETLINK, SOCK_RAW, NETLINK_SOCK_DIAG), kEperm},
      {"AF_NETLINK, audit", Call3(SYS_socket, AF_NETLINK, SOCK_RAW, NETLINK_AUDIT), kEperm},
      {"AF_ALG", Call(SYS_socket, 38 /* AF_ALG */, SOCK_SEQPACKET), kEperm},
      {"AF_PACKET", Call(SYS_socket, AF_PACKET, SOCK_RAW), kEperm},
      {"AF_VSOCK", Call(SYS_socket, 40 /* AF_VSOCK */, SOCK_STREAM), kEperm},
      {"AF_BLUETOOTH", Call(SYS_socket, 31 /* AF_BLUETOOTH */, SOCK_STREAM), kEperm},
  });
  // clang-format on
}

TEST(SystemCallFilter, AllowsAThreadButNoNewProcess) {
  const std::uint64_t thread = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD |
                               CLONE_SYSVSEM | CLONE_SETTLS | CLONE_PARENT_SETTID |
                               CLONE_CHILD_CLEARTID;
  // clang-format off
  ExpectVerdicts({
      {"a thread", Clone(thread), kAllowed},
      {"fork", Clone(CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID | SIGCHLD), kEperm},
      {"vfork (posix_spawn)", Clone(CLONE_VM | CLONE_VFORK | SIGCHLD), kEperm},
      {"a process sharing everything but the thread group", Clone(thread & ~CLONE_THREAD), kEperm},
      {"CLONE_THREAD above the low 32 bits", Clone(static_cast<std::uint64_t>(CLONE_THREAD) << 32 | SIGCHLD), kEperm},
      {"a thread in a new user namespace", Clone(thread | CLONE_NEWUSER), kEperm},
      {"a thread in a new network namespace", Clone(thread | CLONE_NEWNET), kEperm},
      {"a process in a new mount namespace", Clone(CLONE_NEWNS | SIGCHLD), kEperm},
  });
  // clang-format on
}

TEST(SystemCallFilter, AllowsASignalToItselfAlone) {
  const std::uint64_t other = kPid + 1;
  // clang-format off
  ExpectVerdicts({
      {"kill itself", Call(SYS_kill, kPid, SIGABRT), kAllowed},
      {"kill another", Call(SYS_kill, other, SIGKILL), kEperm},
      {"kill its process group", Call(SYS_kill, 0, SIGKILL), kEperm},
      {"kill every process it may", Call(SYS_kill, static_cast<std::uint64_t>(-1), SIGKILL), kEperm},
      {"kill a process group by its id", Call(SYS_kill, static_cast<std::uint64_t>(-static_cast<std::int64_t>(kPid)), SIGKILL), kEperm},
      // The kernel reads a pid as 32 bits.
      {"kill itself, high bits set", Call(SYS_kill, 0x100000000ULL | kPid, SIGABRT), kAllowed},

      {"tgkill itself", Call3(SYS_tgkill, kPid, kPid, SIGABRT), kAllowed},
      {"tgkill another", Call3(SYS_tgkill, other, other, SIGKILL), kEperm},
      // The other calls that signal are no lookup's at all.
      {"tkill itself", Call(SYS_tkill, kPid, SIGABRT), kEnosys},
      {"rt_sigqueueinfo itself", Call(SYS_rt_sigqueueinfo, kPid, SIGUSR1), kEnosys},
      {"rt_tgsigqueueinfo itself", Call(SYS_rt_tgsigqueueinfo, kPid, kPid), kEnosys},
      {"pidfd_send_signal", Call(SYS_pidfd_send_signal, 3, SIGKILL), kEnosys},
  });
  // clang-format on
}

// The C library reads its stack's limit at start-up (getrlimit, by prlimit64 without a new
// limit); no lookup sets one: a fault that raised the limit of core files would have a
// crash write one into the working folder where Landlock is absent.
TEST(SystemCallFilter, ReadsItsOwnLimitsAlone) {
  // clang-format off
  ExpectVerdicts({
      {"prlimit64 reading, pid 0", Prlimit(0, RLIMIT_NOFILE, 0), kAllowed},
      {"prlimit64 reading, its own id", Prlimit(kPid, RLIMIT_CPU, 0), kAllowed},
      {"prlimit64 reading another", Prlimit(kPid + 1, RLIMIT_NOFILE, 0), kEperm},
      {"prlimit64 reading pid 1", Prlimit(1, RLIMIT_CPU, 0), kEperm},
      {"prlimit64 reading, pid 0 with high bits", Prlimit(0x100000000ULL, RLIMIT_NOFILE, 0), kAllowed},
      {"prlimit64 raising its own core limit", Prlimit(0, RLIMIT_CORE, 0x7ffd1000), kEperm},
      {"prlimit64 setting its own, by its id", Prlimit(kPid, RLIMIT_NOFILE, 0x7ffd1000), kEperm},
      {"prlimit64 setting another", Prlimit(kPid + 1, RLIMIT_NOFILE, 0x7ffd1000), kEperm},
      {"prlimit64 with a new limit in the high word alone", Prlimit(0, RLIMIT_CORE, 0x100000000ULL), kEperm},
      {"prlimit64 with a new limit at 1", Prlimit(0, RLIMIT_CORE, 1), kEperm},
#ifdef SYS_setrlimit
      {"setrlimit", Call(SYS_setrlimit, RLIMIT_CORE, 0x7ffd1000), kEnosys},
#endif
#ifdef SYS_getrlimit
      {"getrlimit, of no lookup", Call(SYS_getrlimit, RLIMIT_CORE, 0x7ffd1000), kEnosys},
#endif
  });
  // clang-format on
}

// TCP Fast Open connects as it sends, past connect() and so past Landlock's TCP rules: no
// send may ask for it; every other flag is a send's own.
TEST(SystemCallFilter, SendsWithoutTcpFastOpen) {
  // clang-format off
  ExpectVerdicts({
      {"sendto, no flag", SendTo(0), kAllowed},
      {"sendto MSG_NOSIGNAL|MSG_DONTWAIT", SendTo(MSG_NOSIGNAL | MSG_DONTWAIT), kAllowed},
      {"sendto MSG_FASTOPEN", SendTo(kFastOpen), kEperm},
      {"sendto MSG_FASTOPEN|MSG_NOSIGNAL", SendTo(kFastOpen | MSG_NOSIGNAL), kEperm},
      {"sendto MSG_FASTOPEN with high bits", SendTo(0xffffffff00000000ULL | kFastOpen), kEperm},
      {"sendto every flag", SendTo(0xffffffffULL), kEperm},
      {"sendto, high bits alone (the kernel reads 32)", SendTo(0xffffffff00000000ULL), kAllowed},
      {"sendmsg MSG_NOSIGNAL", SendMsg(MSG_NOSIGNAL), kAllowed},
      {"sendmsg MSG_FASTOPEN", SendMsg(kFastOpen), kEperm},
      {"sendmsg, MSG_FASTOPEN in the fourth argument, which it has not", Call4(SYS_sendmsg, 3, 0, 0, kFastOpen), kAllowed},
      {"sendmmsg MSG_NOSIGNAL", SendMmsg(MSG_NOSIGNAL), kAllowed},
      {"sendmmsg MSG_FASTOPEN", SendMmsg(kFastOpen), kEperm},
      {"sendmmsg, MSG_FASTOPEN as the count", Call4(SYS_sendmmsg, 3, 0, kFastOpen, 0), kAllowed},
  });
  // clang-format on
}

// prctl only for what a module reads of its own process; the options that change it (its
// name, whether it may be traced or dump core, its securebits, its filter) are refused.
// Newer kernels' and C libraries' xattr calls on a descriptor are no lookup's: refused as
// by a kernel without them, which the modules that try them (systemd's) take as such.
TEST(SystemCallFilter, ReadsOnlyItsOwnStateThroughPrctl) {
  // clang-format off
  ExpectVerdicts({
      {"PR_CAPBSET_READ (libcap's probe)", Call(SYS_prctl, PR_CAPBSET_READ, 0), kAllowed},
      {"PR_GET_NAME (systemd's bus client)", Call(SYS_prctl, PR_GET_NAME, 0), kAllowed},
      {"PR_SET_NAME", Call(SYS_prctl, PR_SET_NAME, 0), kEperm},
      {"PR_SET_DUMPABLE", Call(SYS_prctl, PR_SET_DUMPABLE, 1), kEperm},
      {"PR_SET_PTRACER", Call(SYS_prctl, PR_SET_PTRACER, -1), kEperm},
      {"PR_SET_SECUREBITS", Call(SYS_prctl, PR_SET_SECUREBITS, 0), kEperm},
      {"PR_SET_SECCOMP", Call(SYS_prctl, PR_SET_SECCOMP, 2), kEperm},
      {"PR_CAP_AMBIENT", Call(SYS_prctl, PR_CAP_AMBIENT, 2), kEperm},
      {"PR_SET_MM", Call(SYS_prctl, PR_SET_MM, 1), kEperm},
      {"PR_GET_NAME with high bits", Call(SYS_prctl, 0x100000000ULL | PR_GET_NAME, 0), kAllowed},
      NOT_LISTED(fgetxattr), NOT_LISTED(fsetxattr), NOT_LISTED(getxattr),
  });
  // clang-format on
}

TEST(SystemCallFilter, OpensFilesForReadingAlone) {
  // clang-format off
  std::vector<Expectation> cases = {
      {"openat O_RDONLY", Call3(SYS_openat, AT_FDCWD, 0, O_RDONLY), kAllowed},
      {"openat O_RDONLY|O_DIRECTORY|O_NONBLOCK", Call3(SYS_openat, AT_FDCWD, 0, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC), kAllowed},
      {"openat O_PATH", Call3(SYS_openat, AT_FDCWD, 0, O_PATH), kAllowed},
      {"openat O_WRONLY", Call3(SYS_openat, AT_FDCWD, 0, O_WRONLY), kEperm},
      {"openat O_RDWR", Call3(SYS_openat, AT_FDCWD, 0, O_RDWR), kEperm},
      {"openat O_CREAT", Call3(SYS_openat, AT_FDCWD, 0, O_RDONLY | O_CREAT), kEperm},
      {"openat O_TRUNC", Call3(SYS_openat, AT_FDCWD, 0, O_RDONLY | O_TRUNC), kEperm},
      {"openat O_TMPFILE", Call3(SYS_openat, AT_FDCWD, 0, O_TMPFILE | O_RDWR), kEperm},
      {"openat O_WRONLY with high bits clear", Call3(SYS_openat, AT_FDCWD, 0, O_WRONLY | O_APPEND), kEperm},
      {"fcntl F_SETOWN", Call(SYS_fcntl, 3, F_SETOWN), kEperm},
      {"fcntl F_SETOWN_EX", Call(SYS_fcntl, 3, F_SETOWN_EX), kEperm},
      {"fcntl F_SETSIG", Call(SYS_fcntl, 3, F_SETSIG), kEperm},
      {"fcntl F_SETLK", Call(SYS_fcntl, 3, F_SETLK), kEperm},
      {"fcntl F_SETLEASE", Call(SYS_fcntl, 3, F_SETLEASE), kEperm},
      {"fcntl F_NOTIFY", Call(SYS_fcntl, 3, F_NOTIFY), kEperm},
      {"fcntl F_SETOWN with high bits", Call(SYS_fcntl, 3, 0x100000000ULL | F_SETOWN), kEperm},
  };
#ifdef SYS_open
  cases.insert(cases.end(), {
      {"open O_RDONLY", Call(SYS_open, 0, O_RDONLY | O_CLOEXEC), kAllowed},
      {"open O_WRONLY", Call(SYS_open, 0, O_WRONLY), kEperm},
      {"open O_RDWR|O_CREAT", Call(SYS_open, 0, O_RDWR | O_CREAT), kEperm},
  });
#endif
#ifdef SYS_fcntl64
  cases.insert(cases.end(), {{"fcntl64 F_SETOWN", Call(SYS_fcntl64, 3, F_SETOWN), kEperm},
                             {"fcntl64 F_SETSIG", Call(SYS_fcntl64, 3, F_SETSIG), kEperm}});
#endif
  // clang-format on
  ExpectVerdicts(cases);
}

// Where no configured source needs a unix socket or netlink, the program is made without
// them; made again with them, it has them back. Whatever the two, a lookup's internet
// sockets stay, and no other protocol comes back with them.
TEST(SystemCallFilter, RefusesUnixAndNetlinkSocketsWhereNoSourceNeedsThem) {
  PROGRAM_OR_SKIP(as_built);
  const seccomp_data unix_stream = Call(SYS_socket, AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC);
  const seccomp_data unix_datagrams = Call(SYS_socket, AF_UNIX, SOCK_DGRAM);
  const seccomp_data netlink =
      Call3(SYS_socket, AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  const seccomp_data udp = Call3(SYS_socket, AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  const seccomp_data tcp6 = Call3(SYS_socket, AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  const seccomp_data mptcp = Call3(SYS_socket, AF_INET, SOCK_STREAM, kMptcp);
  const seccomp_data sock_diag = Call3(SYS_socket, AF_NETLINK, SOCK_RAW, NETLINK_SOCK_DIAG);
  const seccomp_data no_family = Call(SYS_socket, 0, SOCK_STREAM);
  struct Kept {
    bool unix_sockets;
    bool netlink;
  };
  for (const Kept reach :
       {Kept{false, false}, Kept{true, false}, Kept{false, true}, Kept{true, true}}) {
    SCOPED_TRACE(testing::Message()
                 << "unix sockets " << reach.unix_sockets << ", netlink " << reach.netlink);
    const Filter filter = SystemCallFilter(kPid, {reach.unix_sockets, reach.netlink, true});
    const auto verdict = [&filter](const seccomp_data& data) {
      return Verdict(trelvan::sandbox::Run(filter, data));
    };
    const char* unix_verdict = reach.unix_sockets ? "allowed" : "EPERM";
    EXPECT_EQ(verdict(unix_stream), unix_verdict);
    EXPECT_EQ(verdict(unix_datagrams), unix_verdict);
    EXPECT_EQ(verdict(netlink), reach.netlink ? "allowed" : "EPERM");
    EXPECT_EQ(verdict(udp), "allowed");
    EXPECT_EQ(verdict(tcp6), "allowed");
    EXPECT_EQ(verdict(mptcp), "EPERM");
    EXPECT_EQ(verdict(sock_diag), "EPERM");
    EXPECT_EQ(verdict(no_family), "EPERM");
#ifdef SYS_socketcall
    // The multiplexer's socket is made again as the direct call whatever the two.
    EXPECT_EQ(verdict(Call(SYS_socketcall, 1)), kRemadeVerdict);
    EXPECT_EQ(verdict(Call(SYS_socketcall, 3)), "allowed");
    EXPECT_EQ(verdict(Call(SYS_socketcall, 0)), "EPERM");
#endif
  }
}

#ifdef SYS_socketcall
// Where the socket calls also go through the multiplexer, its sub-calls are those of the
// direct calls on the list. The multiplexer passes the arguments behind a pointer, which
// no filter reads: where the program cannot have them made again as the direct calls (no
// handler: s390x, or i386 on a kernel without the direct calls), its socket and sends are
// let through as they are; where it can, they are trapped (i386) or refused (ppc64el, whose
// C library makes them directly).
TEST(SystemCallFilter, AllowsTheSocketCallsOfALookupThroughTheMultiplexer) {
  PROGRAM_OR_SKIP(as_built);
  struct SubCall {
    const char* what;
    std::uint64_t number;
    const char* checked;
    const char* unchecked;
  };
  // clang-format off
  const SubCall cases[] = {
      {"SYS_SOCKET", 1, kRemadeVerdict, "allowed"},
      {"SYS_BIND", 2, "allowed", "allowed"},
      {"SYS_CONNECT", 3, "allowed", "allowed"},
      {"SYS_GETSOCKNAME", 6, "allowed", "allowed"},
      {"SYS_SEND", 9, kRemadeVerdict, "allowed"},
      {"SYS_SENDTO", 11, kRemadeVerdict, "allowed"},
      {"SYS_RECVFROM", 12, "allowed", "allowed"},
      {"SYS_SETSOCKOPT", 14, "allowed", "allowed"},
      {"SYS_SENDMSG", 16, kRemadeVerdict, "allowed"},
      {"SYS_RECVMSG", 17, "allowed", "allowed"},
      {"SYS_SENDMMSG", 20, kRemadeVerdict, "allowed"},
      {"SYS_LISTEN", 4, "EPERM", "EPERM"},
      {"SYS_ACCEPT", 5, "EPERM", "EPERM"},
      {"SYS_SOCKETPAIR", 8, "EPERM", "EPERM"},
      {"SYS_ACCEPT4", 18, "EPERM", "EPERM"},
      {"past SYS_SENDMMSG", 21, "EPERM", "EPERM"},
      {"0", 0, "EPERM", "EPERM"},
      {"SYS_LISTEN with high bits", 0x100000004ULL, "EPERM", "EPERM"},
      {"SYS_SENDTO with high bits", 0x10000000bULL, kRemadeVerdict, "allowed"},
  };
  // clang-format on
  // The program is static: made once with its sockets checked, then without.
  for (const bool checked : {true, false}) {
    const Filter filter = SystemCallFilter(kPid, {true, true, checked});
    for (const SubCall& c : cases) {
      EXPECT_EQ(Verdict(trelvan::sandbox::Run(filter, Call(SYS_socketcall, c.number))),
                checked ? c.checked : c.unchecked)
          << c.what << (checked ? ", checked" : ", unchecked");
    }
  }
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
    cases.push_back({"an x32 call", Call(0x40000000L + number), kEnosys});
  }
  cases.push_back({"a number beyond x32's", Call(0xffffffffL), kEnosys});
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

// With unix and netlink sockets refused, the program installed on this kernel refuses the
// C library's socket(AF_UNIX), socket(AF_NETLINK), an MPTCP socket, an ICMP datagram
// socket, a raising of its limits and sends with TCP Fast Open, and keeps its
// socket(AF_INET), a reading of its limits and datagrams sent to loopback, however the C
// library makes its socket calls (i386's through the multiplexer: trapped, and made again
// by the handler as the direct calls). A cross build runs it where this machine runs the
// target's programs natively (tests/cross/run.sh: i386 on x86-64); under qemu's
// emulation, where no filter reaches the kernel, it skips.
TEST(SystemCallFilter, TheKernelRefusesUnixSocketsWithTheProgram) {
  PROGRAM_OR_SKIP(as_built);
  const pid_t child = fork();
  if (child == 0) {
    // Past the filter, only calls on its list, and the end by the call itself.
    if (!PrepareToCheckSockets()) syscall(SYS_exit_group, 20L);
    std::vector<sock_filter> program =
        AsKernelProgram(SystemCallFilter(getpid(), {false, false, true}));
    sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) != 0) {
      syscall(SYS_exit_group, 21L);
    }
    // The kernel's word that the filter is in (an emulator may take the call and install
    // nothing).
    char status[4096] = {};
    const int fd = open("/proc/self/status", O_RDONLY);
    if (fd < 0 || read(fd, status, sizeof status - 1) <= 0 ||
        std::strstr(status, "\nSeccomp:\t2\n") == nullptr) {
      syscall(SYS_exit_group, 21L);
    }
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_port = htons(9);
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto* to = reinterpret_cast<const sockaddr*>(&loopback);
    rlimit limit{};
    long code = 0;
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    const int connected = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const int tcp = socket(AF_INET, SOCK_STREAM, 0);
    char byte = 0;
    iovec part{&byte, 1};
    msghdr fast_open{};
    fast_open.msg_name = &loopback;
    fast_open.msg_namelen = sizeof loopback;
    fast_open.msg_iov = &part;
    fast_open.msg_iovlen = 1;
    if (socket(AF_UNIX, SOCK_STREAM, 0) != -1 || errno != EPERM) {
      code = 11;
    } else if (udp < 0 || connected < 0 || tcp < 0) {
      code = 12;
    } else if (socket(AF_INET6, SOCK_STREAM, 0) < 0 && errno != EAFNOSUPPORT) {
      code = 13;
    } else if (socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE) != -1 || errno != EPERM) {
      code = 14;
    } else if (socket(AF_INET, SOCK_STREAM, kMptcp) != -1 || errno != EPERM) {
      code = 15;
    } else if (socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP) != -1 || errno != EPERM) {
      code = 16;
    } else if (sendto(udp, "x", 1, MSG_NOSIGNAL, to, sizeof loopback) != 1) {
      code = 17;
    } else if (connect(connected, to, sizeof loopback) != 0 ||
               send(connected, "x", 1, MSG_NOSIGNAL) != 1) {
      code = 17;
    } else if (sendto(tcp, "x", 1, MSG_FASTOPEN, to, sizeof loopback) != -1 || errno != EPERM ||
               sendmsg(tcp, &fast_open, MSG_FASTOPEN) != -1 || errno != EPERM) {
      code = 18;
    } else if (getrlimit(RLIMIT_CORE, &limit) != 0) {
      code = 19;
    } else if (setrlimit(RLIMIT_CORE, &limit) != -1 || errno != EPERM) {
      code = 22;
    }
    syscall(SYS_exit_group, code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  if (WEXITSTATUS(status) == 20) GTEST_SKIP() << "socket calls cannot be checked here";
  if (WEXITSTATUS(status) == 21) GTEST_SKIP() << "no filter reaches the kernel here";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "11: unix socket made, 12, 13: inet socket refused, 14: netlink socket made, 15: "
         "MPTCP socket made, 16: ICMP socket made, 17: a datagram not sent, 18: TCP Fast Open "
         "not refused, 19: limit not read, 22: limit set";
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
    // The program as the sandbox installs it, with this process's own id.
    std::vector<sock_filter> program =
        AsKernelProgram(SystemCallFilter(getpid(), {true, true, true}));
    sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(10);
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) != 0) _exit(13);
    // Past the filter, only calls on its list: the sanitizers' runtime would make others
    // on the way out of _exit, so the child ends by the call itself.
    long code = 0;
    if (syscall(SYS_keyctl, 0L, -3L, 0L) != -1 || errno != ENOSYS) {
      code = 11;
    } else if (syscall(SYS_getppid) <= 0) {
      code = 12;
    } else if (syscall(SYS_kill, static_cast<long>(getppid()), 0L) != -1 || errno != EPERM) {
      code = 14;
    } else if (syscall(SYS_kill, static_cast<long>(getpid()), 0L) != 0) {
      code = 15;
    }
    syscall(SYS_exit_group, code);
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
