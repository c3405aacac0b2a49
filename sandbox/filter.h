// The system-call filter of the sandbox on Linux (sandbox/sandbox.h; what it refuses and why is
// in doc/sandbox.md): a classic BPF program for seccomp, made at compile time from the
// target's own call numbers, so that installing it costs one system call and nothing
// else.
#ifndef TRELVAN_SANDBOX_FILTER_H_
#define TRELVAN_SANDBOX_FILTER_H_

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

// The program, run by the kernel on every system call, for the process whose id is `pid`:
// it allows the calls a lookup makes, some only with a lookup's arguments (doc/sandbox.md
// has the list), and refuses every other call with ENOSYS, a listed call with other
// arguments with EPERM, and a call of another architecture's convention with EPERM.
// Making a unix socket is among a lookup's calls only with `unix_sockets`, for sources
// that speak to a service over one (see PrepareToRefuseUnixSockets). The instructions are
// static: the last call's arguments stand in them.
Filter SystemCallFilter(std::uint32_t pid, bool unix_sockets);

// Whether unix sockets can be refused here, preparing what that takes, before the program
// is installed: on i386, whose C library makes its sockets through the multiplexer
// socketcall, the program traps that call and the SIGSYS handler installed here makes it
// again as the direct socket call, whose family the program reads (false where the
// kernel is older than 4.3 and has no such call); false on s390x, whose C library does
// the same and which has no such handler; true elsewhere.
bool PrepareToRefuseUnixSockets();

}  // namespace trelvan::sandbox

#endif  // TRELVAN_SANDBOX_FILTER_H_
