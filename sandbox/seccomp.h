// The sandbox's last layer: the seccomp filter of filter.h, installed (doc/sandbox.md).
#ifndef TRELVAN_SANDBOX_SECCOMP_H_
#define TRELVAN_SANDBOX_SECCOMP_H_

namespace trelvan::sandbox {

// Installs the filter (once no_new_privs is set), for every thread where the kernel can,
// else for the calling thread; unix and netlink sockets stay allowed where `unix_sockets`
// and `netlink` say a source needs them, or where the program cannot read a socket's
// arguments (PrepareToCheckSockets). Nothing where the architecture has no program;
// nothing either where the kernel has no seccomp.
void InstallFilter(bool unix_sockets, bool netlink);

}  // namespace trelvan::sandbox

#endif  // TRELVAN_SANDBOX_SECCOMP_H_
