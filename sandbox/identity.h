// The first layer of the sandbox on Linux (sandbox_linux.cpp): root's lookup runs as the
// kernel's overflow user. Without its capabilities root's user id still owns root's files
// (/etc/shadow, a 0600 key), may signal root's processes, and passes the kernel's own
// checks by owner (/proc/sys/kernel/core_pattern, whose program the kernel runs as full
// root at the next crash of any process) wherever Landlock is missing. So before anything
// else, a process with any user id 0 takes another identity, as privilege-separating
// programs do before they read what comes from outside.
#ifndef TRELVAN_SANDBOX_IDENTITY_H_
#define TRELVAN_SANDBOX_IDENTITY_H_

#include <sys/syscall.h>

// The calls of 32-bit ids: 32-bit arm and i386 have 16-bit ids behind the plain names,
// and these calls under names of their own.
#ifdef SYS_setresuid32
#define TRELVAN_ID_CALL(name) SYS_##name##32
#else
#define TRELVAN_ID_CALL(name) SYS_##name
#endif

namespace trelvan::sandbox {

struct Variables;  // environment.h

// The identity taken: the kernel's overflow user and group (nobody and nogroup on Debian,
// nobody on Fedora).
constexpr unsigned kUnprivilegedId = 65534;

// Where any of the real, effective or saved user ids is 0, takes kUnprivilegedId for
// every user and group id and drops every supplementary group; otherwise does nothing.
// Root started with another effective id (its capabilities permitted, none effective)
// first raises the permitted ones into the effective set. It ends either so or as it
// started, never in between: as it started where the kernel refuses a step (a user
// namespace that denies setgroups or maps no 65534, a root with no capability at all),
// where a supplementary group could not be put back (one that reads as 65534, as a group
// a user namespace does not map does; any number of groups is put back),
// where the securebit SECBIT_NO_SETUID_FIXUP is set, and where that identity could not
// read a file that the C library's resolver reads (/etc/nsswitch.conf, /etc/hosts,
// /etc/resolv.conf, the file RESOLV_HOST_CONF names in `variables` or else
// /etc/host.conf, the file HOSTALIASES names; a file that does not exist is no
// obstacle), so that no answer changes silently; except that a process whose effective
// id was not 0 then takes that id for every user id, leaving no way back to 0. Once
// changed, the process is not dumpable (the kernel makes it so as the ids change), so
// that other processes of that user can neither trace it nor read its memory. Where the
// process has more than one thread (the C library's __libc_single_threaded), every
// thread's ids change, through the C library's wrappers. Never prints.
void LeaveRootsIdentity(const Variables& variables);

}  // namespace trelvan::sandbox

#endif  // TRELVAN_SANDBOX_IDENTITY_H_
