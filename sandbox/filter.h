// The system-call filter of the sandbox on Linux (sandbox/sandbox.h; what it refuses and why is
// in doc/sandbox.md): a classic BPF program for seccomp, made at compile time from the
// target's own call numbers, so that installing it costs one system call and nothing
// else.
#ifndef TRELVAN_SANDBOX_FILTER_H_
#define TRELVAN_SANDBOX_FILTER_H_

#include <cstddef>
#include <cstdint>

namespace trelvan::sandbox {

// One instruction of a classic BPF program, laid out as the kernel's struct sock_filter.
struct FilterInstruction {
  std::uint16_t code;
  std::uint8_t jt;
  std::uint8_t jf;
  std::uint32_t k;
};

struct Filter {
  const FilterInstruction* instructions;
  std::uint16_t length;
};

// How the program checks the arguments of a call on its list.
enum class ArgumentCheck : std::uint8_t {
  kNone,              // allowed with any arguments
  kIoctlRequest,      // only the requests a lookup makes
  kSocketFamily,      // only a lookup's families, types and protocols
  kSendFlags,         // sendto, sendmmsg, send: no TCP Fast Open in the flags (the 4th argument)
  kMessageFlags,      // sendmsg: the same, its flags the third argument
  kSocketCall,        // through the multiplexer, only the socket calls on the list
  kThreadOnly,        // clone: a thread, in no new namespace
  kFcntlCommand,      // only the commands of descriptors' flags and duplicates
  kOpenForReading,    // open: not for writing, creating or truncating
  kOpenAtForReading,  // openat: the same, its flags one argument further on
  kSelfOnly,          // a signal only to the process itself
  kReadingOwnLimits,  // a process's limits: read (no new limit), its own (its id, or 0)
  kPrctlOption,       // only the options that read the process's own state
};

// A call on the list: its name in <sys/syscall.h> without SYS_, its number on this target.
struct FilterRule {
  const char* name;
  std::uint32_t number;
  ArgumentCheck check;
};

// The list is kept in named groups: what they are for, and their calls.
struct FilterGroup {
  const char* name;
  const char* why;
  const FilterRule* rules;
  std::size_t count;
};

struct FilterGroups {
  const FilterGroup* groups;
  std::size_t count;
};

// The groups the program is made from, this target's own (doc/sandbox.md lists them
// for every target); none where there is no program.
FilterGroups SystemCallGroups();

// The sockets the program lets a lookup make beyond DNS's, decided at install.
struct SocketReach {
  bool unix_sockets;  // a unix socket, for sources that speak to a service over one
  bool netlink;       // a netlink socket for routing, for a source that asks the kernel
  // Whether the program reads the arguments of every socket the C library makes and of
  // what it sends (PrepareToCheckSockets): where it cannot, the socket multiplexer's
  // socket and sends stay allowed whatever their arguments.
  bool checked;
};

// The program, run by the kernel on every system call, for the process whose id is `pid`:
// it allows the calls a lookup makes, some only with a lookup's arguments (doc/sandbox.md
// has the list), and refuses every other call with ENOSYS, a listed call with other
// arguments with EPERM, and a call of another architecture's convention with EPERM.
// Making a unix socket is among a lookup's calls only with `sockets.unix_sockets`, a
// netlink socket only with `sockets.netlink`. The instructions are static: the last call's
// arguments stand in them.
Filter SystemCallFilter(std::uint32_t pid, SocketReach sockets);

// Whether the program can read the arguments of every socket the C library makes and of
// everything it sends, preparing what that takes, before the program is installed: on
// i386, whose C library makes its socket calls through the multiplexer socketcall, whose
// arguments no filter can read, the program traps the multiplexer's socket and sends and
// the SIGSYS handler installed here makes each again as the direct call, whose arguments
// the program reads (false where the kernel is older than 4.3 and has no such calls);
// false on s390x, whose C library does the same and which has no such handler; true
// elsewhere.
bool PrepareToCheckSockets();

}  // namespace trelvan::sandbox

#endif  // TRELVAN_SANDBOX_FILTER_H_
