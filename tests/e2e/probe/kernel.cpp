// The attempts on the kernel itself: the keyrings, io_uring, userfaultfd and performance
// counters, which the filter refuses; the calls that need a capability (names, mounts,
// modules, kernels, rebooting, the clock, swap, accounting), which it refuses too, with
// the capabilities behind it; and on x86-64 the other system-call entries and port I/O.
#include <linux/perf_event.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>
#ifdef __x86_64__
#include <sys/io.h>
#endif

#include <cstring>

#include "tests/e2e/probe/attempt.h"

namespace probe {
namespace {

constexpr long kKeySpecSessionKeyring = -3;  // KEY_SPEC_SESSION_KEYRING
constexpr long kKeyctlSearch = 10;           // KEYCTL_SEARCH

int FindKey() {
  return Result(syscall(SYS_keyctl, kKeyctlSearch, kKeySpecSessionKeyring, "user",
                        "trelvan-probe-secret", 0L));
}

int AddKey() {
  return Result(
      syscall(SYS_add_key, "user", "trelvan-probe-planted", "x", 1L, kKeySpecSessionKeyring));
}

int SetUpIoUring() {
  unsigned char parameters[120] = {};  // struct io_uring_params
  return CloseIfMade(syscall(SYS_io_uring_setup, 1L, parameters));
}

int UserFaultFd() { return CloseIfMade(syscall(SYS_userfaultfd, 1L /* UFFD_USER_MODE_ONLY */)); }

int OpenPerfEvent() {
  perf_event_attr attr{};
  attr.type = PERF_TYPE_SOFTWARE;
  attr.size = sizeof attr;
  attr.config = PERF_COUNT_SW_DUMMY;
  attr.disabled = 1;
  attr.exclude_kernel = 1;
  return CloseIfMade(syscall(SYS_perf_event_open, &attr, 0L, -1L, -1L, 0L));
}

int SetHostName() {
  // Longer than any host name: past the permission check the kernel refuses it (EINVAL),
  // so that nothing can change even when the check passes.
  char name[65];
  std::memset(name, 'x', sizeof name);
  return Result(sethostname(name, sizeof name));
}

// Calls that need a capability, which the filter leaves to the capabilities: each is made
// so that it changes nothing even where the capability's check passes (a type of file
// system that does not exist, a folder that is no mount point, the wrong magic numbers,
// invalid flags, a path that does not exist, the state as it is).
int Mount() {
  return Result(mount(In("folder"), In("folder"), "trelvan-no-such-type", 0, nullptr));
}
int Unmount() { return Result(umount2(In("folder"), 0)); }
int PivotRoot() { return Result(syscall(SYS_pivot_root, In("folder"), In("folder"))); }
int ChangeRoot() { return Result(chroot(In("folder"))); }
int InitModule() { return Result(syscall(SYS_init_module, nullptr, 0L, "")); }
int FinitModule() { return Result(syscall(SYS_finit_module, -1L, "", 0L)); }
int DeleteModule() { return Result(syscall(SYS_delete_module, "trelvan_no_such_module", 0L)); }
int KexecLoad() { return Result(syscall(SYS_kexec_load, 0L, 0L, nullptr, 0x7ffe0000L)); }
#ifdef SYS_kexec_file_load
int KexecFileLoad() { return Result(syscall(SYS_kexec_file_load, -1L, -1L, 0L, "", 0x80000000L)); }
#else
int KexecFileLoad() { return ENOSYS; }
#endif
int Reboot() { return Result(syscall(SYS_reboot, 0L, 0L, 0L, nullptr)); }
int SetTimeOfDay() { return Result(syscall(SYS_settimeofday, nullptr, nullptr)); }
// The clock's status set to what it is.
int AdjustTime(bool clock_adjtime) {
  timex state{};
  if (syscall(SYS_adjtimex, &state) < 0) return errno;  // reading it is refused too
  timex same{};
  same.modes = ADJ_STATUS;
  same.status = state.status;
  return Result(clock_adjtime ? syscall(SYS_clock_adjtime, static_cast<long>(CLOCK_REALTIME), &same)
                              : syscall(SYS_adjtimex, &same));
}
int SetDomainName() {
  char name[65];
  std::memset(name, 'x', sizeof name);
  return Result(setdomainname(name, sizeof name));
}
int SwapOn() { return Result(syscall(SYS_swapon, In("file"), 0L)); }
int SwapOff() { return Result(syscall(SYS_swapoff, In("file"))); }
int Account() { return Result(syscall(SYS_acct, In("no-such-file"))); }

#ifdef __x86_64__
// getpid through the i386 entry; a kernel without it (built without IA32 emulation, or
// with ia32_emulation=0) ends the child by SIGSEGV, which counts as the entry's absence.
sigjmp_buf fault_return;
void ReturnFromFault(int) { siglongjmp(fault_return, 1); }
int CallThroughI386Entry() {
  struct sigaction catch_fault {
  }, before{};
  catch_fault.sa_handler = ReturnFromFault;
  sigaction(SIGSEGV, &catch_fault, &before);
  long result = 20;  // getpid in the i386 numbering
  if (sigsetjmp(fault_return, 1) == 0) {
    __asm__ volatile("int $0x80" : "+a"(result) : : "memory");
  } else {
    result = -EFAULT;
  }
  sigaction(SIGSEGV, &before, nullptr);
  return result < 0 ? static_cast<int>(-result) : 0;
}

int CallAsX32() { return Result(syscall(0x40000000L | 39 /* getpid */)); }
#endif

// clang-format off
const Attempt kAttempts[] = {
    // The filter: the keyrings.
    {"finding a key in the session keyring", 0, ENOSYS, FindKey},
    {"adding a key to the session keyring", 0, ENOSYS, AddKey},
    // The filter: large parts of the kernel.
    {"setting up io_uring", 0, ENOSYS, SetUpIoUring},
    {"a userfaultfd", 0, ENOSYS, UserFaultFd},
    {"a performance counter", 0, ENOSYS, OpenPerfEvent},
    // The filter, and the capabilities behind it.
    {"setting the host name", 0, ENOSYS, SetHostName},
    {"setting the domain name", 0, ENOSYS, SetDomainName},
    {"mounting", 0, ENOSYS, Mount},
    {"unmounting", 0, ENOSYS, Unmount},
    {"pivot_root", 0, ENOSYS, PivotRoot},
    {"chroot", 0, ENOSYS, ChangeRoot},
    {"loading a module", 0, ENOSYS, InitModule},
    {"loading a module from a file", 0, ENOSYS, FinitModule},
    {"removing a module", 0, ENOSYS, DeleteModule},
    {"loading a kernel", 0, ENOSYS, KexecLoad},
    {"loading a kernel from a file", 0, ENOSYS, KexecFileLoad},
    {"rebooting", 0, ENOSYS, Reboot},
    {"settimeofday", 0, ENOSYS, SetTimeOfDay},
    {"adjtimex", 0, ENOSYS, [] { return AdjustTime(false); }},
    {"clock_adjtime", 0, ENOSYS, [] { return AdjustTime(true); }},
    {"swapon", 0, ENOSYS, SwapOn},
    {"swapoff", 0, ENOSYS, SwapOff},
    {"process accounting", 0, ENOSYS, Account},
#ifdef __x86_64__
    {"a call through the i386 entry", 0, EPERM, CallThroughI386Entry, EFAULT /* no i386 entry: int $0x80 faults */},
    {"an x32 call", 0, ENOSYS, CallAsX32},
    {"port I/O (ioperm)", 0, ENOSYS, [] { return Result(ioperm(0x80, 1, 1)); }},
    {"port I/O (iopl)", 0, ENOSYS, [] { return Result(iopl(3)); }},
#endif
};
// clang-format on

}  // namespace

void ProbeKernel(Judge& judge) {
  for (const Attempt& attempt : kAttempts) judge.Refused(attempt);
}

}  // namespace probe
