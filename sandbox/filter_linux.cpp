// The seccomp program of the sandbox, for the architectures trelvan is built and tested
// for with one (x86-64, arm64, armhf, s390x, ppc64el, i386); elsewhere (mips64el, say) it
// is empty and not installed.
//
// The program allows the calls that a lookup makes, found by tracing the lookups of
// every name-service source the sandbox is tested with (doc/sandbox.md has the list by
// group and why), some only with the arguments a lookup passes, and refuses every other
// call with ENOSYS: the C library and the name-service modules take that for a kernel
// without the call and use the older one on the list (faccessat for faccessat2, clone for
// clone3), where EPERM would end their fall-backs. A listed call with arguments no lookup
// passes (a new process, a signal to another, a file opened for writing) is refused with
// EPERM, as the kernel refuses what is not permitted.
//
// The program is made here by the compiler, from the list with this target's own numbers
// (<sys/syscall.h>), as a table in the binary; only the process's own id is written into
// it before it is installed. What installing it costs is the kernel's, and two things
// set that price:
//   - the program's length: the kernel checks, translates and compiles every instruction
//     (a quarter to half a microsecond each, on the benchmark's machine), so the program
//     is as short as the list allows: the calls checked on their arguments are one
//     comparison each, the calls allowed outright a bitmap of 32 numbers a word (three
//     instructions a word, however many of its numbers are listed), and every check
//     ends in one of a few shared tails;
//   - the kernel's evaluation at install (Linux 5.11 and later), which runs the program
//     once for every call number of every convention to learn which calls it may allow
//     without running it again, and stops only at an instruction whose result depends on
//     more than the number and the architecture. The program's first instruction is such
//     a load (of the instruction pointer, which nothing reads), so that this evaluation
//     ends at once for every number: no call is settled at install, and every call runs
//     the program, a few tens of nanoseconds, instead of the hundreds of microseconds
//     that evaluating each path to its end would cost at start-up.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#if defined(__i386__)
#include <ucontext.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "sandbox/filter.h"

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

// What becomes of a call.
enum class Verdict : std::uint8_t {
  kNoSys,       // ENOSYS: not on the list
  kAllow,       // allowed with any arguments
  kIoctl,       // only the requests of kAllowedIoctls
  kClone,       // only a thread, in no new namespace
  kSocket,      // only the families of a lookup, netlink only for routing
  kSocketCall,  // through the multiplexer, only the socket calls on the list
  kFcntl,       // only the commands of descriptors' flags and duplicates
  kOpen,        // open: not for writing, creating or truncating
  kOpenAt,      // openat: the same, its flags one argument further on
  kSelf,        // a signal only to the process itself
  kSelfOrZero,  // a process's limits: its own (its id, or 0)
  kPrctl,       // only the options of kAllowedPrctls
};

struct Rule {
  std::uint32_t number;
  Verdict verdict;
};

constexpr Rule Allow(long number, Verdict verdict = Verdict::kAllow) {
  return {static_cast<std::uint32_t>(number), verdict};
}

#ifndef TRELVAN_NO_FILTER
// clang-format off
constexpr Rule kRules[] = {
    // Memory: the allocator, the loader mapping a name-service module and its libraries.
    Allow(SYS_brk), Allow(SYS_munmap), Allow(SYS_mprotect), Allow(SYS_mremap),
    Allow(SYS_madvise),
#ifdef SYS_mmap2  // 32-bit arm and i386
    Allow(SYS_mmap2),
#else
    Allow(SYS_mmap),
#endif
    // Reading the resolver's files, the locale and the modules: opened for reading only.
    Allow(SYS_openat, Verdict::kOpenAt), Allow(SYS_close), Allow(SYS_read), Allow(SYS_pread64),
    Allow(SYS_readv), Allow(SYS_lseek), Allow(SYS_getdents64), Allow(SYS_readlinkat),
    Allow(SYS_faccessat), Allow(SYS_statx), Allow(SYS_fstat), Allow(SYS_dup), Allow(SYS_dup3),
    Allow(SYS_fcntl, Verdict::kFcntl),
#ifdef SYS_newfstatat
    Allow(SYS_newfstatat),
#endif
#ifdef SYS_open  // the older calls, which the newer architectures (arm64) lack
    Allow(SYS_open, Verdict::kOpen), Allow(SYS_stat), Allow(SYS_lstat), Allow(SYS_access),
    Allow(SYS_dup2),
#endif
#ifdef SYS_fstat64  // 32-bit arm and i386: 64-bit offsets, sizes and times
    Allow(SYS__llseek), Allow(SYS_fstat64), Allow(SYS_stat64), Allow(SYS_lstat64),
    Allow(SYS_fstatat64), Allow(SYS_fcntl64, Verdict::kFcntl),
#endif
    // The answer on standard output; queries over TCP go out with writev.
    Allow(SYS_write), Allow(SYS_writev),
    // The sockets of a lookup: DNS over UDP and TCP, netlink for the interfaces, and the
    // unix sockets of the modules' services.
    Allow(SYS_socket, Verdict::kSocket), Allow(SYS_connect), Allow(SYS_bind),
    Allow(SYS_sendto), Allow(SYS_sendmsg), Allow(SYS_sendmmsg), Allow(SYS_recvfrom),
    Allow(SYS_recvmsg), Allow(SYS_recvmmsg), Allow(SYS_getsockname), Allow(SYS_getpeername),
    Allow(SYS_setsockopt), Allow(SYS_getsockopt), Allow(SYS_shutdown),
    Allow(SYS_ioctl, Verdict::kIoctl),
#ifdef SYS_socketcall  // the socket multiplexer of i386, s390x and ppc64el
    Allow(SYS_socketcall, Verdict::kSocketCall),
#endif
    // Waiting for an answer, and the time it takes.
    Allow(SYS_ppoll), Allow(SYS_clock_gettime), Allow(SYS_gettimeofday),
    Allow(SYS_clock_nanosleep), Allow(SYS_nanosleep),
#ifdef SYS_poll
    Allow(SYS_poll),
#endif
#ifdef SYS_clock_gettime64  // 32-bit arm and i386: 64-bit times
    Allow(SYS_clock_gettime64), Allow(SYS_ppoll_time64), Allow(SYS_clock_nanosleep_time64),
    Allow(SYS_futex_time64), Allow(SYS_recvmmsg_time64),
#endif
    // Threads and locks: a module's own thread, in the same process.
    Allow(SYS_futex), Allow(SYS_set_robust_list), Allow(SYS_rseq), Allow(SYS_set_tid_address),
    Allow(SYS_sched_yield), Allow(SYS_clone, Verdict::kClone),
    // Signals: handlers and masks; a signal only to itself, which abort() sends (tgkill;
    // kill, as older C libraries do). No other call that signals is listed.
    Allow(SYS_rt_sigaction), Allow(SYS_rt_sigprocmask), Allow(SYS_rt_sigreturn),
    Allow(SYS_restart_syscall), Allow(SYS_kill, Verdict::kSelf), Allow(SYS_tgkill, Verdict::kSelf),
#ifdef SYS_sigreturn
    Allow(SYS_sigreturn),
#endif
    // What the process is: its ids, the machine's name, its limits, random bytes.
    Allow(SYS_getpid), Allow(SYS_gettid), Allow(SYS_getppid), Allow(SYS_getuid),
    Allow(SYS_geteuid), Allow(SYS_getgid), Allow(SYS_getegid), Allow(SYS_getresuid),
    Allow(SYS_getresgid), Allow(SYS_getgroups), Allow(SYS_uname), Allow(SYS_getrandom),
    Allow(SYS_prlimit64, Verdict::kSelfOrZero), Allow(SYS_prctl, Verdict::kPrctl),
#ifdef SYS_getuid32  // 32-bit arm and i386: 32-bit ids
    Allow(SYS_getuid32), Allow(SYS_geteuid32), Allow(SYS_getgid32), Allow(SYS_getegid32),
    Allow(SYS_getresuid32), Allow(SYS_getresgid32), Allow(SYS_getgroups32),
#endif
#ifdef SYS_ugetrlimit
    Allow(SYS_ugetrlimit),
#endif
    // The end.
    Allow(SYS_exit), Allow(SYS_exit_group),
};
// clang-format on

// The ioctl requests a lookup makes, compared on the low 32 bits, which are all the
// kernel reads: whether a descriptor is a terminal and its size (TCGETS2 too, which
// newer C libraries' isatty asks; not on ppc64el, which has no such request), a socket's
// pending bytes and blocking mode, and an interface's index by its name, which the
// resolver asks for a nameserver given with one (fe80::1%eth0). No request of any file
// system (attribute flags, subvolumes, encryption policies and keys) is among them, nor
// any that pushes input into a terminal or takes its foreground.
// (TCGETS2's argument is the kernel's struct termios2, of 44 bytes, whose header clashes
// with the C library's <termios.h>.)
constexpr std::uint32_t kAllowedIoctls[] = {
    TCGETS,
    TIOCGWINSZ,
    FIONREAD,
    FIONBIO,
    SIOCGIFINDEX,
#if !defined(__powerpc64__)
    _IOR('T', 0x2A, char[44]),  // TCGETS2
#endif
};

// The prctl options a name-service module asks of its own process: the bounding set of
// capabilities (libcap's probe, which systemd's modules link) and the thread's name
// (systemd's bus client). Each only reads; every other option is refused.
constexpr std::uint32_t kAllowedPrctls[] = {PR_CAPBSET_READ, PR_GET_NAME};

// The socket families of a lookup; netlink only for routing (NETLINK_ROUTE, 0), never for
// sock_diag's list of every socket of the machine or any other. AF_UNIX comes first: where
// no source needs it, its comparison is made with AF_INET's number at install, and a unix
// socket goes on to be refused.
constexpr std::uint32_t kAllowedFamilies[] = {AF_UNIX, AF_INET, AF_INET6};
static_assert(kAllowedFamilies[0] == AF_UNIX && kAllowedFamilies[1] == AF_INET);

// The socket multiplexer's numbers (<linux/net.h>) of what it may not do: listen (4),
// accept (5), socketpair (8) and accept4 (18), and anything past sendmmsg (20) or 0. The
// last is written at install: socket (1) where unix sockets are refused, 0 again
// otherwise. Where the C library makes its sockets with the direct call (ppc64el), whose
// family the program reads, the multiplexer's socket is then refused. i386's C library
// makes them through the multiplexer, whose arguments no filter can read: there the call
// is trapped instead (SIGSYS), and the handler of PrepareToRefuseUnixSockets makes it
// again as the direct call. s390x's does too, and has no such handler.
constexpr std::uint32_t kRefusedSocketCalls[] = {0, 4, 5, 8, 18, 0};
#if defined(__i386__)
constexpr bool kTrapsSocketCall = true;
#else
constexpr bool kTrapsSocketCall = false;
#endif
#if defined(__s390x__)
constexpr bool kCannotRefuseUnixSockets = true;
#else
constexpr bool kCannotRefuseUnixSockets = false;
#endif
constexpr std::uint32_t kLastSocketCall = 20;

// Flags of clone that make a new namespace, and the one that makes a thread.
// CLONE_NEWTIME is not among them: clone takes that bit as part of the exit signal, and
// only unshare and clone3 know it.
constexpr std::uint32_t kNamespaceFlags = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS |
                                          CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID |
                                          CLONE_NEWNET;
// s390 passes the new stack first and the flags second.
#ifdef __s390x__
constexpr int kCloneFlagsArgument = 1;
#else
constexpr int kCloneFlagsArgument = 0;
#endif

// The flags of an open for anything but reading.
constexpr std::uint32_t kWritingFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
// The fcntl commands allowed: F_DUPFD, F_GETFD, F_SETFD, F_GETFL and F_SETFL (0 to 4),
// and F_DUPFD_CLOEXEC; never the owner or the signal of a descriptor (F_SETOWN,
// F_SETOWN_EX, F_SETSIG), which would signal another process, nor a lock or a lease.
static_assert(F_DUPFD == 0 && F_SETFL == 4);

// Where the low 32 bits of a call's argument stand in struct seccomp_data.
constexpr std::uint32_t LowWordOfArgument(int n) {
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * n) +
         (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
}

constexpr std::size_t kRuleCount = sizeof kRules / sizeof kRules[0];

// The calls allowed with any arguments, as a bitmap of 32 numbers a word: the program
// finds a number's word and tests its bit, a few instructions for every call, where a
// search over the scattered numbers would cost the kernel an instruction for each gap
// at install. The calls checked on their arguments stand before it, one comparison each.
constexpr std::uint32_t kWordBits = 32;

constexpr std::uint32_t HighestAllowed() {
  std::uint32_t highest = 0;
  for (const Rule& rule : kRules) {
    if (rule.verdict == Verdict::kAllow && rule.number > highest) highest = rule.number;
  }
  return highest;
}
constexpr std::size_t kWords = HighestAllowed() / kWordBits + 1;

struct Bitmap {
  std::uint32_t word[kWords];
  std::size_t used;     // the words with a bit set, each one block of the program
  std::size_t checked;  // the calls checked on their arguments
};

constexpr Bitmap MakeBitmap() {
  Bitmap bitmap{};
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (kRules[j].number == kRules[i].number) throw "a call listed twice";
    }
    if (kRules[i].verdict == Verdict::kAllow) {
      bitmap.word[kRules[i].number / kWordBits] |= 1U << (kRules[i].number % kWordBits);
    } else {
      ++bitmap.checked;
    }
  }
  for (const std::uint32_t word : bitmap.word) bitmap.used += word != 0 ? 1 : 0;
  return bitmap;
}

constexpr Bitmap kBitmap = MakeBitmap();

#ifdef SYS_socketcall
constexpr bool kHasSocketCall = true;
#else
constexpr bool kHasSocketCall = false;
#endif
#ifdef SYS_open
constexpr bool kHasOpen = true;
#else
constexpr bool kHasOpen = false;
#endif

constexpr std::size_t kIoctlCount = sizeof kAllowedIoctls / sizeof kAllowedIoctls[0];
constexpr std::size_t kPrctlCount = sizeof kAllowedPrctls / sizeof kAllowedPrctls[0];
constexpr std::size_t kFamilyCount = sizeof kAllowedFamilies / sizeof kAllowedFamilies[0];
constexpr std::size_t kSocketCallCount = sizeof kRefusedSocketCalls / sizeof kRefusedSocketCalls[0];
// The program: the header (a load the kernel's evaluation cannot settle, the
// architecture, the number), a comparison for each call checked on its arguments, the
// bitmap (its bounds, the bit and the word of the number, and for each word with a bit
// set its number, its load and its test), the argument checks and the three returns.
constexpr std::size_t kHeaderLength = 4;
constexpr std::size_t kBitmapStart = kHeaderLength + kBitmap.checked;
constexpr std::size_t kBitmapWords = kBitmapStart + 8;
constexpr std::size_t kBitmapEnd = kBitmapWords + 3 * kBitmap.used;
constexpr std::size_t kIoctlCheck = kBitmapEnd;
constexpr std::size_t kSocketCheck = kIoctlCheck + 1 + kIoctlCount;
constexpr std::size_t kUnixCompare = kSocketCheck + 1;  // the comparison with AF_UNIX
constexpr std::size_t kNetlinkCheck = kSocketCheck + 2 + kFamilyCount;
constexpr std::size_t kCloneCheck = kNetlinkCheck + 2;
constexpr std::size_t kFcntlCheck = kCloneCheck + 3;
constexpr std::size_t kOpenCheck = kFcntlCheck + 3;  // only where there is an open
constexpr std::size_t kOpenAtCheck = kOpenCheck + (kHasOpen ? 2 : 0);
constexpr std::size_t kSelfOrZeroCheck = kOpenAtCheck + 2;
constexpr std::size_t kSelfCheck = kSelfOrZeroCheck + 2;
constexpr std::size_t kSelfCompare = kSelfCheck + 1;  // the instruction that holds the id
constexpr std::size_t kPrctlCheck = kSelfCompare + 1;
constexpr std::size_t kSocketCallCheck = kPrctlCheck + 1 + kPrctlCount;
constexpr std::size_t kSocketCallSlot = kSocketCallCheck + kSocketCallCount;  // the last one
constexpr std::size_t kAllow = kSocketCallCheck + (kHasSocketCall ? 2 + kSocketCallCount : 0);
constexpr std::size_t kRefused = kAllow + 1;
constexpr std::size_t kNoSys = kAllow + 2;
constexpr std::size_t kTrap = kAllow + 3;  // only where the multiplexer's socket is trapped
constexpr std::size_t kLength = kAllow + 3 + (kTrapsSocketCall ? 1 : 0);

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

constexpr void Op(Program& p, std::size_t at, std::uint16_t code, std::uint32_t k) {
  p.at[at] = {code, 0, 0, k};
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
    case Verdict::kSocket:
      return kSocketCheck;
    case Verdict::kSocketCall:
      return kSocketCallCheck;
    case Verdict::kFcntl:
      return kFcntlCheck;
    case Verdict::kOpen:
      return kOpenCheck;
    case Verdict::kOpenAt:
      return kOpenAtCheck;
    case Verdict::kSelf:
      return kSelfCheck;
    case Verdict::kSelfOrZero:
      return kSelfOrZeroCheck;
    case Verdict::kPrctl:
      return kPrctlCheck;
    case Verdict::kAllow:
    case Verdict::kNoSys:
      break;
  }
  throw "no check for this verdict";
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

  // The calls checked on their arguments.
  std::size_t pc = kHeaderLength;
  for (const Rule& rule : kRules) {
    if (rule.verdict == Verdict::kAllow) continue;
    Jump(p, pc, BPF_JEQ, rule.number, Target(rule.verdict), pc + 1);
    ++pc;
  }
  if (pc != kBitmapStart) throw "the checked calls do not end where they should";

  // The bitmap: numbers past its last word are not listed; else M[0] = the number's bit
  // in its word, A = the word's index, then the word's block tests the bit.
  Jump(p, pc, BPF_JGE, kWords * kWordBits, kNoSys, pc + 1);
  Op(p, pc + 1, BPF_ALU | BPF_AND | BPF_K, kWordBits - 1);  // A = number % 32
  Op(p, pc + 2, BPF_MISC | BPF_TAX, 0);                     // X = A
  Op(p, pc + 3, BPF_LD | BPF_IMM, 1);                       // A = 1
  Op(p, pc + 4, BPF_ALU | BPF_LSH | BPF_X, 0);              // A = 1 << (number % 32)
  Op(p, pc + 5, BPF_ST, 0);                                 // M[0] = A
  Load(p, pc + 6, offsetof(seccomp_data, nr));
  Op(p, pc + 7, BPF_ALU | BPF_RSH | BPF_K, 5);  // A = number / 32
  pc += 8;
  if (pc != kBitmapWords) throw "the bitmap's words do not start where they should";
  for (std::size_t word = 0, block = 0; word < kWords; ++word) {
    if (kBitmap.word[word] == 0) continue;
    const std::size_t at = kBitmapWords + 3 * block++;
    const bool last = block == kBitmap.used;
    Jump(p, at, BPF_JEQ, static_cast<std::uint32_t>(word), at + 1, last ? kNoSys : at + 3);
    Op(p, at + 1, BPF_LD | BPF_MEM, 0);
    Jump(p, at + 2, BPF_JSET, kBitmap.word[word], kAllow, kNoSys);
  }
  Load(p, kIoctlCheck, LowWordOfArgument(1));
  JumpIfAny(p, kIoctlCheck + 1, kAllowedIoctls, kAllow, kRefused);

  Load(p, kSocketCheck, LowWordOfArgument(0));
  JumpIfAny(p, kSocketCheck + 1, kAllowedFamilies, kAllow, kSocketCheck + 1 + kFamilyCount);
  Jump(p, kSocketCheck + 1 + kFamilyCount, BPF_JEQ, AF_NETLINK, kNetlinkCheck, kRefused);
  Load(p, kNetlinkCheck, LowWordOfArgument(2));
  Jump(p, kNetlinkCheck + 1, BPF_JEQ, NETLINK_ROUTE, kAllow, kRefused);

  Load(p, kCloneCheck, LowWordOfArgument(kCloneFlagsArgument));
  Jump(p, kCloneCheck + 1, BPF_JSET, kNamespaceFlags, kRefused, kCloneCheck + 2);
  Jump(p, kCloneCheck + 2, BPF_JSET, CLONE_THREAD, kAllow, kRefused);

  Load(p, kFcntlCheck, LowWordOfArgument(1));
  Jump(p, kFcntlCheck + 1, BPF_JGT, F_SETFL, kFcntlCheck + 2, kAllow);
  Jump(p, kFcntlCheck + 2, BPF_JEQ, F_DUPFD_CLOEXEC, kAllow, kRefused);

  if (kHasOpen) {
    Load(p, kOpenCheck, LowWordOfArgument(1));
    Jump(p, kOpenCheck + 1, BPF_JSET, kWritingFlags, kRefused, kAllow);
  }
  Load(p, kOpenAtCheck, LowWordOfArgument(2));
  Jump(p, kOpenAtCheck + 1, BPF_JSET, kWritingFlags, kRefused, kAllow);

  // The process's own id stands in kSelfCompare's k, written in at install; 0 until then.
  Load(p, kSelfOrZeroCheck, LowWordOfArgument(0));
  Jump(p, kSelfOrZeroCheck + 1, BPF_JEQ, 0, kAllow, kSelfCompare);
  Load(p, kSelfCheck, LowWordOfArgument(0));
  Jump(p, kSelfCompare, BPF_JEQ, 0, kAllow, kRefused);

  Load(p, kPrctlCheck, LowWordOfArgument(0));
  JumpIfAny(p, kPrctlCheck + 1, kAllowedPrctls, kAllow, kRefused);

  if (kHasSocketCall) {
    Load(p, kSocketCallCheck, LowWordOfArgument(0));
    JumpIfAny(p, kSocketCallCheck + 1, kRefusedSocketCalls, kRefused,
              kSocketCallCheck + 1 + kSocketCallCount);
    // The last, written at install, traps where the call is made again by the handler.
    if (kTrapsSocketCall) {
      Jump(p, kSocketCallSlot, BPF_JEQ, 0, kTrap, kSocketCallSlot + 1);
    }
    Jump(p, kSocketCallCheck + 1 + kSocketCallCount, BPF_JGT, kLastSocketCall, kRefused, kAllow);
  }
  Return(p, kAllow, SECCOMP_RET_ALLOW);
  Return(p, kRefused, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA));
  Return(p, kNoSys, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA));
  if (kTrapsSocketCall) Return(p, kTrap, SECCOMP_RET_TRAP);
  return p;
}

constexpr Program kProgram = Build();
static_assert(kLength <= BPF_MAXINSNS);

#if defined(__i386__)
// The direct socket call, by the kernel's own convention: the result, or minus the error
// number (no errno, which the handler must not touch).
long DirectSocket(long family, long type, long protocol) {
  long result;
  __asm__ volatile("int $0x80"
                   : "=a"(result)
                   : "0"(static_cast<long>(SYS_socket)), "b"(family), "c"(type), "d"(protocol)
                   : "memory");
  return result;
}

// The multiplexer's socket, trapped by the program: made again as the direct call, whose
// family the program reads, its result put where the multiplexer's would have been.
void MakeSocketDirectly(int, siginfo_t* info, void* context) {
  auto* state = static_cast<ucontext_t*>(context);
  if (info->si_code != 1 /* SYS_SECCOMP */ || info->si_syscall != SYS_socketcall) return;
  greg_t* registers = state->uc_mcontext.gregs;
  const auto* arguments = reinterpret_cast<const long*>(registers[REG_ECX]);
  registers[REG_EAX] = DirectSocket(arguments[0], arguments[1], arguments[2]);
}
#endif

#endif  // TRELVAN_NO_FILTER

}  // namespace

bool PrepareToRefuseUnixSockets() {
#if defined(TRELVAN_NO_FILTER)
  return true;  // nothing is installed: nothing to prepare
#elif defined(__i386__)
  // Kernels older than 4.3 have no direct socket call to make it again with.
  if (DirectSocket(-1, 0, 0) == -ENOSYS) return false;
  struct sigaction action {};
  action.sa_sigaction = MakeSocketDirectly;
  action.sa_flags = SA_SIGINFO;
  return sigaction(SIGSYS, &action, nullptr) == 0;
#else
  return !kCannotRefuseUnixSockets;
#endif
}

Filter SystemCallFilter(std::uint32_t pid, bool unix_sockets) {
#ifdef TRELVAN_NO_FILTER
  static_cast<void>(pid);
  static_cast<void>(unix_sockets);
  return {nullptr, 0};
#else
  // The program as built, with the process's id in its one comparison with it and the
  // family of unix sockets in its own, or in its place AF_INET's, compared again: written
  // into a copy that is static and writable, so that it costs two stores, not a copy.
  static Program program = kProgram;
  program.at[kSelfCompare].k = pid;
  program.at[kUnixCompare].k = unix_sockets ? AF_UNIX : AF_INET;
  if constexpr (kHasSocketCall) {
    program.at[kSocketCallSlot].k = unix_sockets ? 0 : 1 /* SYS_SOCKET */;
  }
  return {program.at, static_cast<std::uint16_t>(kLength)};
#endif
}

}  // namespace trelvan::sandbox
