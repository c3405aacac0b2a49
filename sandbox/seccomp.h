// The sandbox's last layer: the seccomp filter of filter.h, installed (doc/sandbox.md).
#ifndef TRELVAN_SANDBOX_SECCOMP_H_
#define TRELVAN_SANDBOX_SECCOMP_H_

namespace trelvan::sandbox {

// Installs the filter (once no_new_privs is set), for every thread where the kernel can,
// else for the calling thread; unix sockets stay allowed where `unix_sockets` says a
// source needs them, or where they cannot be refused (PrepareToRefuseUnixSockets). Nothing
// where the architecture has no program; nothing either where the kernel has no seccomp.
void InstallFilter(bool unix_sockets);

}  // namespace trelvan::sandbox

#endif  // TRELVAN_SANDBOX_SECCOMP_H_
