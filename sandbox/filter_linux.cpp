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
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#if defined(__i386__)
#include <ucontext.h>
#include <unistd.h>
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

#ifndef TRELVAN_NO_FILTER
using Check = ArgumentCheck;

constexpr FilterRule Rule(const char* name, long number, Check check = Check::kNone) {
  return {name, static_cast<std::uint32_t>(number), check};
}
// A call allowed with any arguments, and one allowed only with the arguments `check` lets
// through; by the call's name, which the number of <sys/syscall.h> is taken from.
#define CALL(name) Rule(#name, SYS_##name)
#define CHECKED(name, check) Rule(#name, SYS_##name, Check::check)

// The list, by group, each found by tracing the lookups of the sources the tests run
// (doc/sandbox.md lists the groups and their calls in the same words, and says why). A
// call stands in one group only; the forms that only some architectures have stand in the
// group of the call they replace. What each check lets through follows the list.
// clang-format off
constexpr FilterRule kMemory[] = {
    CALL(brk), CALL(munmap), CALL(mprotect), CALL(mremap), CALL(madvise),
#ifdef SYS_mmap2  // 32-bit arm and i386
    CALL(mmap2),
#else
    CALL(mmap),
#endif
};

constexpr FilterRule kReadingFiles[] = {
    CHECKED(openat, kOpenAtForReading), CALL(close), CALL(read), CALL(pread64), CALL(readv),
    CALL(lseek), CALL(getdents64), CALL(readlinkat), CALL(faccessat), CALL(statx), CALL(fstat),
    CALL(dup), CALL(dup3), CHECKED(fcntl, kFcntlCommand),
#ifdef SYS_newfstatat
    CALL(newfstatat),
#endif
#ifdef SYS_open  // the older calls, which the newer architectures (arm64) lack
    CHECKED(open, kOpenForReading), CALL(stat), CALL(lstat), CALL(access), CALL(dup2),
#endif
#ifdef SYS__llseek  // 32-bit arm, i386 and ppc64el, whose C library seeks with it
    CALL(_llseek),
#endif
#ifdef SYS_fstat64  // 32-bit arm and i386: 64-bit offsets, sizes and times
    CALL(fstat64), CALL(stat64), CALL(lstat64), CALL(fstatat64),
    CHECKED(fcntl64, kFcntlCommand),
#endif
};

constexpr FilterRule kWriting[] = {
    CALL(write), CALL(writev),
};

constexpr FilterRule kSockets[] = {
    CHECKED(socket, kSocketFamily), CALL(connect), CALL(bind), CHECKED(sendto, kSendFlags),
    CHECKED(sendmsg, kMessageFlags), CHECKED(sendmmsg, kSendFlags), CALL(recvfrom),
    CALL(recvmsg), CALL(recvmmsg), CALL(getsockname), CALL(getpeername), CALL(setsockopt),
    CALL(getsockopt), CALL(shutdown), CHECKED(ioctl, kIoctlRequest),
#ifdef SYS_recvmmsg_time64  // 32-bit arm and i386: 64-bit times
    CALL(recvmmsg_time64),
#endif
#ifdef SYS_send  // 32-bit arm and ppc64el, whose C library sends and receives by them
    CHECKED(send, kSendFlags), CALL(recv),
#endif
#ifdef SYS_socketcall  // the socket multiplexer of i386, s390x and ppc64el
    CHECKED(socketcall, kSocketCall),
#endif
};

constexpr FilterRule kWaitingAndTime[] = {
    CALL(ppoll), CALL(clock_gettime), CALL(gettimeofday), CALL(clock_nanosleep), CALL(nanosleep),
#ifdef SYS_poll
    CALL(poll),
#endif
#ifdef SYS_clock_gettime64  // 32-bit arm and i386: 64-bit times
    CALL(clock_gettime64), CALL(ppoll_time64), CALL(clock_nanosleep_time64),
#endif
};

constexpr FilterRule kThreads[] = {
    CALL(futex), CALL(set_robust_list), CALL(rseq), CALL(set_tid_address), CALL(sched_yield),
    CHECKED(clone, kThreadOnly),
#ifdef SYS_futex_time64  // 32-bit arm and i386: 64-bit times
    CALL(futex_time64),
#endif
};

constexpr FilterRule kSignals[] = {
    CALL(rt_sigaction), CALL(rt_sigprocmask), CALL(rt_sigreturn), CALL(restart_syscall),
    CHECKED(kill, kSelfOnly), CHECKED(tgkill, kSelfOnly),
#ifdef SYS_sigreturn
    CALL(sigreturn),
#endif
};

constexpr FilterRule kTheProcess[] = {
    CALL(getpid), CALL(gettid), CALL(getppid), CALL(getuid), CALL(geteuid), CALL(getgid),
    CALL(getegid), CALL(getresuid), CALL(getresgid), CALL(getgroups), CALL(uname),
    CALL(getrandom), CHECKED(prlimit64, kReadingOwnLimits), CHECKED(prctl, kPrctlOption),
#ifdef SYS_getuid32  // 32-bit arm and i386: 32-bit ids
    CALL(getuid32), CALL(geteuid32), CALL(getgid32), CALL(getegid32), CALL(getresuid32),
    CALL(getresgid32), CALL(getgroups32),
#endif
#ifdef SYS_ugetrlimit
    CALL(ugetrlimit),
#endif
};

constexpr FilterRule kTheEnd[] = {
    CALL(exit), CALL(exit_group),
};

#define GROUP(name, why, rules) {name, why, rules, sizeof rules / sizeof rules[0]}
constexpr FilterGroup kGroups[] = {
    GROUP("memory", "the allocator, and the loader mapping a module and its libraries", kMemory),
    GROUP("reading files", "the resolver's files, the locale and the modules, opened for reading only", kReadingFiles),
    GROUP("writing the answer", "the answer on standard output, and a query over TCP", kWriting),
    GROUP("sockets", "DNS over UDP and TCP, netlink for the interfaces, the unix sockets of the modules' services, and what a socket or a terminal is asked", kSockets),
    GROUP("waiting and time", "waiting for an answer, and the time it takes", kWaitingAndTime),
    GROUP("threads", "a module's own thread, in the same process, and its locks", kThreads),
    GROUP("signals", "handlers and masks, and the signal abort() sends the process itself", kSignals),
    GROUP("the process itself", "its ids, the machine's name, its limits, random bytes", kTheProcess),
    GROUP("the end", "ending the process and its threads", kTheEnd),
};
#undef GROUP
// clang-format on
#undef CHECKED
#undef CALL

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

// The socket families of a lookup, each compared at install: AF_INET and AF_INET6 for DNS,
// and, where a source needs them, AF_UNIX (a module's service) and AF_NETLINK (the
// kernel's interfaces and addresses, which myhostname asks for). Where no source needs
// one, its comparison is made with AF_INET's number at install, which has been compared
// already, and such a socket goes on to be refused.
constexpr std::uint32_t kInternetFamilies[] = {AF_INET, AF_INET6};
// An internet socket only of a lookup's types, a stream or datagrams (with the flags that
// make it non-blocking and close it on exec, which the kernel takes in the type), and
// only for TCP or UDP (0 is the type's own, TCP or UDP again): never MPTCP, whose
// connections Landlock's TCP rules do not govern, SCTP, UDP-Lite, DCCP (a type of its
// own), L2TP, ICMP datagrams or a raw socket.
constexpr std::uint32_t kSocketTypeFlags = SOCK_NONBLOCK | SOCK_CLOEXEC;
constexpr std::uint32_t kInternetTypes[] = {SOCK_STREAM, SOCK_DGRAM};
constexpr std::uint32_t kInternetProtocols[] = {IPPROTO_TCP, IPPROTO_UDP};
// A unix socket's protocol and netlink's routing are both 0, which one comparison checks;
// never netlink's sock_diag, which lists every socket of the machine, or any other.
static_assert(NETLINK_ROUTE == 0);

// TCP Fast Open: a send with this flag on a TCP socket connects it as it sends, past the
// connect call that Landlock's TCP rules govern. No lookup sends with it.
constexpr std::uint32_t kFastOpen = MSG_FASTOPEN;

// The socket multiplexer's numbers (<linux/net.h>) of what it may not do: listen (4),
// accept (5), socketpair (8) and accept4 (18), and anything past sendmmsg (20) or 0. Its
// arguments lie behind a pointer, which no filter can read: the C library's socket and
// sends through it (socket 1, send 9, sendto 11, sendmsg 16, sendmmsg 20) are made again
// as the direct calls, whose arguments the program reads. Where the C library makes them
// directly (ppc64el), the multiplexer's are refused; i386's C library makes them through
// the multiplexer: there they are trapped instead (SIGSYS), and the handler of
// PrepareToCheckSockets makes each again as the direct call. s390x's does too, and has no
// such handler: there, and on i386 with a kernel that has no direct calls, the program's
// gate slot, written at install, lets every other sub-call through.
constexpr std::uint32_t kRefusedSocketCalls[] = {0, 4, 5, 8, 18};
constexpr std::uint32_t kRemadeSocketCalls[] = {1, 9, 11, 16, 20};
#if defined(__i386__)
constexpr bool kTrapsSocketCall = true;
#else
constexpr bool kTrapsSocketCall = false;
#endif
#if defined(__s390x__)
constexpr bool kCannotCheckSockets = true;
#else
constexpr bool kCannotCheckSockets = false;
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

// Where the low 32 bits of a call's argument stand in struct seccomp_data, and the high 32
// bits (0 on the 32-bit architectures).
constexpr std::uint32_t LowWordOfArgument(int n) {
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * n) +
         (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
}
constexpr std::uint32_t HighWordOfArgument(int n) { return LowWordOfArgument(n) ^ 4; }

// A small assembler of classic BPF, run by the compiler: instructions are appended, a
// jump names its two targets by label, a label is bound where the next instruction falls,
// and the jumps' offsets are resolved once the program is whole. A label bound to no
// instruction, or one behind a jump or out of its 255 instructions' reach, stops the
// build.
class Assembler {
 public:
  static constexpr std::size_t kCapacity = 512;
  static constexpr std::size_t kUnbound = ~std::size_t{0};

  struct Label {
    std::size_t id;
  };
  // The instruction that follows the jump.
  static constexpr Label kNext = {kUnbound};

  constexpr Label NewLabel() {
    if (labels_ == kCapacity) throw "too many labels";
    return {labels_++};
  }

  constexpr void Bind(Label label) {
    if (label.id >= labels_ || bound_at_[label.id] != 0) throw "a label bound twice";
    bound_at_[label.id] = length_ + 1;
  }

  // Where `label` was bound, or kUnbound.
  constexpr std::size_t Position(Label label) const {
    return bound_at_[label.id] == 0 ? kUnbound : bound_at_[label.id] - 1;
  }

  constexpr void Load(std::uint32_t offset) { Append({BPF_LD | BPF_W | BPF_ABS, 0, 0, offset}); }

  constexpr void Op(std::uint16_t code, std::uint32_t k) { Append({code, 0, 0, k}); }

  constexpr void Return(std::uint32_t value) { Append({BPF_RET | BPF_K, 0, 0, value}); }

  constexpr void Jump(std::uint16_t test, std::uint32_t k, Label if_true, Label if_false) {
    if_true_[length_] = if_true.id;
    if_false_[length_] = if_false.id;
    Append({static_cast<std::uint16_t>(BPF_JMP | test | BPF_K), 0, 0, k});
  }

  // Comparisons of A with each of `values` in turn: the first equal goes to `if_equal`, the
  // last unequal to `otherwise`.
  template <std::size_t N>
  constexpr void JumpIfAny(const std::uint32_t (&values)[N], Label if_equal, Label otherwise) {
    for (std::size_t i = 0; i < N; ++i) {
      Jump(BPF_JEQ, values[i], if_equal, i + 1 < N ? kNext : otherwise);
    }
  }

  constexpr std::size_t length() const { return length_; }

  constexpr const FilterInstruction& at(std::size_t i) const { return code_[i]; }

  // Writes every jump's offsets, once the program is whole.
  constexpr void Resolve() {
    for (std::size_t at = 0; at < length_; ++at) {
      if (BPF_CLASS(code_[at].code) != BPF_JMP) continue;
      code_[at].jt = Offset(at, if_true_[at]);
      code_[at].jf = Offset(at, if_false_[at]);
    }
  }

 private:
  constexpr void Append(FilterInstruction instruction) {
    if (length_ == kCapacity) throw "a program longer than the assembler holds";
    code_[length_++] = instruction;
  }

  constexpr std::uint8_t Offset(std::size_t from, std::size_t label) const {
    if (label == kNext.id) return 0;
    if (bound_at_[label] == 0) throw "a jump to a label bound nowhere";
    const std::size_t to = bound_at_[label] - 1;
    if (to <= from || to - from - 1 > 255) throw "a jump out of classic BPF's reach";
    return static_cast<std::uint8_t>(to - from - 1);
  }

  FilterInstruction code_[kCapacity] = {};
  std::size_t if_true_[kCapacity] = {};
  std::size_t if_false_[kCapacity] = {};
  std::size_t bound_at_[kCapacity] = {};  // a label's position + 1; 0 while unbound
  std::size_t length_ = 0;
  std::size_t labels_ = 0;
};

// The calls allowed with any arguments, as a bitmap of 32 numbers a word: the program
// finds a number's word and tests its bit, a few instructions for every call, where a
// search over the scattered numbers would cost the kernel an instruction for each gap
// at install. The calls checked on their arguments stand before it, one comparison each.
constexpr std::uint32_t kWordBits = 32;

constexpr std::uint32_t HighestAllowed() {
  std::uint32_t highest = 0;
  for (const FilterGroup& group : kGroups) {
    for (std::size_t i = 0; i < group.count; ++i) {
      const FilterRule& rule = group.rules[i];
      if (rule.check == Check::kNone && rule.number > highest) highest = rule.number;
    }
  }
  return highest;
}
constexpr std::size_t kWords = HighestAllowed() / kWordBits + 1;

struct Bitmap {
  std::uint32_t word[kWords];
  std::size_t used;  // the words with a bit set, each one block of the program
};

// Whether `number` stands in the groups before `group`'s `index`th rule.
constexpr bool ListedBefore(std::uint32_t number, std::size_t group, std::size_t index) {
  for (std::size_t g = 0; g <= group; ++g) {
    const std::size_t end = g == group ? index : kGroups[g].count;
    for (std::size_t i = 0; i < end; ++i) {
      if (kGroups[g].rules[i].number == number) return true;
    }
  }
  return false;
}

constexpr Bitmap MakeBitmap() {
  Bitmap bitmap{};
  for (std::size_t g = 0; g < sizeof kGroups / sizeof kGroups[0]; ++g) {
    for (std::size_t i = 0; i < kGroups[g].count; ++i) {
      const FilterRule& rule = kGroups[g].rules[i];
      if (ListedBefore(rule.number, g, i)) throw "a call listed twice";
      if (rule.check == Check::kNone) {
        bitmap.word[rule.number / kWordBits] |= 1U << (rule.number % kWordBits);
      }
    }
  }
  for (const std::uint32_t word : bitmap.word) bitmap.used += word != 0 ? 1 : 0;
  return bitmap;
}

constexpr Bitmap kBitmap = MakeBitmap();

constexpr bool Uses(Check check) {
  for (const FilterGroup& group : kGroups) {
    for (std::size_t i = 0; i < group.count; ++i) {
      if (group.rules[i].check == check) return true;
    }
  }
  return false;
}

// The program and the places in it that are written at install.
struct Assembled {
  Assembler code;
  std::size_t pid_slot;          // the comparison with the process's own id
  std::size_t unix_slot;         // the comparison with AF_UNIX
  std::size_t netlink_slot;      // the comparison with AF_NETLINK
  std::size_t socket_call_slot;  // the multiplexer's gate; none without it
};

// The program's shape: the header (a load the kernel's evaluation cannot settle, the
// architecture, the number), a comparison for each call checked on its arguments, the
// bitmap of the calls allowed outright, each argument check, and the shared returns.
constexpr Assembled Assemble() {
  using Label = Assembler::Label;
  constexpr Label next = Assembler::kNext;
  Assembler a;
  const Label allow = a.NewLabel();
  const Label refused = a.NewLabel();  // EPERM
  const Label no_sys = a.NewLabel();   // ENOSYS
  const Label trap = a.NewLabel();     // SIGSYS, for the multiplexer's socket on i386
  Label check[static_cast<std::size_t>(Check::kPrctlOption) + 1] = {};  // by check, the last
  for (Label& label : check) label = a.NewLabel();
  const auto check_of = [&check](Check c) { return check[static_cast<std::size_t>(c)]; };
  // The check `c`, where a listed call uses it: refused where the low word of argument
  // `argument` has any of `bits`, else allowed.
  const auto refuse_any_bit = [&](Check c, int argument, std::uint32_t bits) {
    if (!Uses(c)) return;
    a.Bind(check_of(c));
    a.Load(LowWordOfArgument(argument));
    a.Jump(BPF_JSET, bits, refused, allow);
  };
  const Label pid_slot = a.NewLabel();
  const Label unix_slot = a.NewLabel();
  const Label netlink_slot = a.NewLabel();
  const Label socket_call_slot = a.NewLabel();

  a.Load(offsetof(seccomp_data, instruction_pointer));
  a.Load(offsetof(seccomp_data, arch));
  a.Jump(BPF_JEQ, kArchitecture, next, refused);
  a.Load(offsetof(seccomp_data, nr));

  // The calls checked on their arguments.
  for (const FilterGroup& group : kGroups) {
    for (std::size_t i = 0; i < group.count; ++i) {
      const FilterRule& rule = group.rules[i];
      if (rule.check != Check::kNone) a.Jump(BPF_JEQ, rule.number, check_of(rule.check), next);
    }
  }

  // The bitmap: numbers past its last word are not listed; else M[0] = the number's bit
  // in its word, A = the word's index, then the word's block tests the bit.
  a.Jump(BPF_JGE, kWords * kWordBits, no_sys, next);
  a.Op(BPF_ALU | BPF_AND | BPF_K, kWordBits - 1);  // A = number % 32
  a.Op(BPF_MISC | BPF_TAX, 0);                     // X = A
  a.Op(BPF_LD | BPF_IMM, 1);                       // A = 1
  a.Op(BPF_ALU | BPF_LSH | BPF_X, 0);              // A = 1 << (number % 32)
  a.Op(BPF_ST, 0);                                 // M[0] = A
  a.Load(offsetof(seccomp_data, nr));
  a.Op(BPF_ALU | BPF_RSH | BPF_K, 5);  // A = number / 32
  for (std::size_t word = 0, block = 0; word < kWords; ++word) {
    if (kBitmap.word[word] == 0) continue;
    const bool last = ++block == kBitmap.used;
    const Label next_word = a.NewLabel();
    a.Jump(BPF_JEQ, static_cast<std::uint32_t>(word), next, last ? no_sys : next_word);
    a.Op(BPF_LD | BPF_MEM, 0);
    a.Jump(BPF_JSET, kBitmap.word[word], allow, no_sys);
    if (!last) a.Bind(next_word);
  }

  // The argument checks, each where a listed call uses it.
  if (Uses(Check::kIoctlRequest)) {
    a.Bind(check_of(Check::kIoctlRequest));
    a.Load(LowWordOfArgument(1));
    a.JumpIfAny(kAllowedIoctls, allow, refused);
  }
  if (Uses(Check::kSocketFamily)) {
    // The family; then an internet socket's type and protocol, or the protocol 0 of a unix
    // or a netlink socket.
    const Label internet = a.NewLabel();
    const Label internet_protocol = a.NewLabel();
    const Label protocol_zero = a.NewLabel();
    const Label is_zero = a.NewLabel();
    a.Bind(check_of(Check::kSocketFamily));
    a.Load(LowWordOfArgument(0));
    a.JumpIfAny(kInternetFamilies, internet, next);
    a.Bind(unix_slot);
    a.Jump(BPF_JEQ, AF_UNIX, protocol_zero, next);
    a.Bind(netlink_slot);
    a.Jump(BPF_JEQ, AF_NETLINK, protocol_zero, refused);
    a.Bind(internet);
    a.Load(LowWordOfArgument(1));
    a.Op(BPF_ALU | BPF_AND | BPF_K, ~kSocketTypeFlags);
    a.JumpIfAny(kInternetTypes, internet_protocol, refused);
    a.Bind(internet_protocol);
    a.Load(LowWordOfArgument(2));
    a.JumpIfAny(kInternetProtocols, allow, is_zero);
    a.Bind(protocol_zero);
    a.Load(LowWordOfArgument(2));
    a.Bind(is_zero);
    a.Jump(BPF_JEQ, 0, allow, refused);
  }
  refuse_any_bit(Check::kSendFlags, 3, kFastOpen);
  refuse_any_bit(Check::kMessageFlags, 2, kFastOpen);
  if (Uses(Check::kThreadOnly)) {
    a.Bind(check_of(Check::kThreadOnly));
    a.Load(LowWordOfArgument(kCloneFlagsArgument));
    a.Jump(BPF_JSET, kNamespaceFlags, refused, next);
    a.Jump(BPF_JSET, CLONE_THREAD, allow, refused);
  }
  if (Uses(Check::kFcntlCommand)) {
    a.Bind(check_of(Check::kFcntlCommand));
    a.Load(LowWordOfArgument(1));
    a.Jump(BPF_JGT, F_SETFL, next, allow);
    a.Jump(BPF_JEQ, F_DUPFD_CLOEXEC, allow, refused);
  }
  refuse_any_bit(Check::kOpenForReading, 1, kWritingFlags);
  refuse_any_bit(Check::kOpenAtForReading, 2, kWritingFlags);
  // Its own limits, read: no new limit (a null pointer, both its words), then pid 0, else
  // on to the comparison with its own id below.
  if (Uses(Check::kReadingOwnLimits)) {
    const Label high_word = a.NewLabel();
    const Label own = a.NewLabel();
    a.Bind(check_of(Check::kReadingOwnLimits));
    a.Load(LowWordOfArgument(2));
    a.Jump(BPF_JEQ, 0, high_word, refused);
    a.Bind(high_word);
    a.Load(HighWordOfArgument(2));
    a.Jump(BPF_JEQ, 0, own, refused);
    a.Bind(own);
    a.Load(LowWordOfArgument(0));
    a.Jump(BPF_JEQ, 0, allow, pid_slot);
  }
  // The process's own id stands in the pid slot's k, written at install; 0 until then.
  // Made whatever the list, since the slot is written in every program.
  a.Bind(check_of(Check::kSelfOnly));
  a.Load(LowWordOfArgument(0));
  a.Bind(pid_slot);
  a.Jump(BPF_JEQ, 0, allow, refused);
  if (Uses(Check::kPrctlOption)) {
    a.Bind(check_of(Check::kPrctlOption));
    a.Load(LowWordOfArgument(0));
    a.JumpIfAny(kAllowedPrctls, allow, refused);
  }
  if (Uses(Check::kSocketCall)) {
    a.Bind(check_of(Check::kSocketCall));
    a.Load(LowWordOfArgument(0));
    a.JumpIfAny(kRefusedSocketCalls, refused, next);
    a.Jump(BPF_JGT, kLastSocketCall, refused, next);
    // The gate, written at install: 0, which every sub-call left is above, where the
    // sockets cannot be checked; the last sub-call, which none is above, where they are.
    a.Bind(socket_call_slot);
    a.Jump(BPF_JGT, 0, allow, next);
    a.JumpIfAny(kRemadeSocketCalls, kTrapsSocketCall ? trap : refused, allow);
  }
  a.Bind(allow);
  a.Return(SECCOMP_RET_ALLOW);
  a.Bind(refused);
  a.Return(SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA));
  a.Bind(no_sys);
  a.Return(SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA));
  if (kTrapsSocketCall) {
    a.Bind(trap);
    a.Return(SECCOMP_RET_TRAP);
  }
  a.Resolve();
  return {a, a.Position(pid_slot), a.Position(unix_slot), a.Position(netlink_slot),
          a.Position(socket_call_slot)};
}

constexpr Assembled kAssembled = Assemble();
constexpr std::size_t kLength = kAssembled.code.length();
static_assert(kLength <= BPF_MAXINSNS);
static_assert(kAssembled.code.at(0).k == offsetof(seccomp_data, instruction_pointer),
              "the first instruction loads what the kernel's evaluation cannot settle");

struct Program {
  FilterInstruction at[kLength];
};

constexpr Program Copy() {
  Program p{};
  for (std::size_t i = 0; i < kLength; ++i) p.at[i] = kAssembled.code.at(i);
  return p;
}

constexpr Program kProgram = Copy();

#if defined(__i386__)
// The multiplexer's socket and sends, trapped by the program: each made again as the
// direct call, whose arguments the program reads (send as sendto without an address), its
// result put where the multiplexer's would have been, errno as it was.
void MakeCallDirectly(int, siginfo_t* info, void* context) {
  if (info->si_code != 1 /* SYS_SECCOMP */ || info->si_syscall != SYS_socketcall) return;
  greg_t* registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  const auto* a = reinterpret_cast<const long*>(registers[REG_ECX]);
  const int saved_errno = errno;
  long result = -1;
  errno = ENOSYS;
  switch (registers[REG_EBX]) {
    case 1:  // socket
      result = syscall(SYS_socket, a[0], a[1], a[2]);
      break;
    case 9:  // send
      result = syscall(SYS_sendto, a[0], a[1], a[2], a[3], 0L, 0L);
      break;
    case 11:  // sendto
      result = syscall(SYS_sendto, a[0], a[1], a[2], a[3], a[4], a[5]);
      break;
    case 16:  // sendmsg
      result = syscall(SYS_sendmsg, a[0], a[1], a[2]);
      break;
    case 20:  // sendmmsg
      result = syscall(SYS_sendmmsg, a[0], a[1], a[2], a[3]);
      break;
  }
  registers[REG_EAX] = result == -1 ? -errno : result;
  errno = saved_errno;
}
#endif

#endif  // TRELVAN_NO_FILTER

}  // namespace

bool PrepareToCheckSockets() {
#if defined(TRELVAN_NO_FILTER)
  return true;  // nothing is installed: nothing to prepare
#elif defined(__i386__)
  // Kernels older than 4.3 have no direct socket calls to make them again with.
  if (syscall(SYS_socket, -1L, 0L, 0L) == -1 && errno == ENOSYS) return false;
  struct sigaction action {};
  action.sa_sigaction = MakeCallDirectly;
  action.sa_flags = SA_SIGINFO;
  return sigaction(SIGSYS, &action, nullptr) == 0;
#else
  return !kCannotCheckSockets;
#endif
}

FilterGroups SystemCallGroups() {
#ifdef TRELVAN_NO_FILTER
  return {nullptr, 0};
#else
  return {kGroups, sizeof kGroups / sizeof kGroups[0]};
#endif
}

Filter SystemCallFilter(std::uint32_t pid, SocketReach sockets) {
#ifdef TRELVAN_NO_FILTER
  static_cast<void>(pid);
  static_cast<void>(sockets);
  return {nullptr, 0};
#else
  // The program as built, with the process's id in its one comparison with it, the
  // families of unix and netlink sockets in their own, or in their place AF_INET's,
  // compared already, and the multiplexer's gate: written into a copy that is static and
  // writable, so that it costs a few stores, not a copy.
  static Program program = kProgram;
  program.at[kAssembled.pid_slot].k = pid;
  program.at[kAssembled.unix_slot].k = sockets.unix_sockets ? AF_UNIX : AF_INET;
  program.at[kAssembled.netlink_slot].k = sockets.netlink ? AF_NETLINK : AF_INET;
  if constexpr (kAssembled.socket_call_slot != Assembler::kUnbound) {
    program.at[kAssembled.socket_call_slot].k = sockets.checked ? kLastSocketCall : 0;
  }
  return {program.at, static_cast<std::uint16_t>(kLength)};
#endif
}

}  // namespace trelvan::sandbox
