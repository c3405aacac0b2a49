// The sandbox's privileges beyond its ids (doc/sandbox.md): the capabilities it gives up,
// no_new_privs, which Landlock and the filter need, and, without Landlock, a user
// namespace of its own.
#ifndef TRELVAN_SANDBOX_PRIVILEGES_H_
#define TRELVAN_SANDBOX_PRIVILEGES_H_

namespace trelvan::sandbox {

// Whether any of the process's real, effective and saved user ids is 0: root that stays
// root (identity.h).
bool HasUserIdZero();

// The last step of the identity, for a kernel that offers no Landlock, whose domain would
// otherwise keep the lookup from the other processes of its user: a user namespace of its
// own, with no id mapped in it. The kernel then lets the process trace none of them nor
// open their /proc files (environ, mem): their user namespace is not its own, and it has
// no capability in theirs. It opens files as before (the kernel compares the ids it has
// outside), but reads its own ids as 65534; the capabilities it gets in the new namespace
// are given up next (DropCapabilities), after which it can neither map an id there nor make
// another namespace. Where the kernel refuses (no unprivileged user namespaces, more than
// one thread, the limit of namespaces reached), nothing changes.
void EnterUnmappedUserNamespace();

// Gives up every capability (the effective, permitted and inheritable sets in one call,
// which empties the ambient set too; the bounding set is left as it is).
void DropCapabilities();

// Sets no_new_privs; false where the kernel refused it. Without CAP_SYS_ADMIN a process
// must set it before it may restrict itself.
bool ForbidNewPrivileges();

}  // namespace trelvan::sandbox

#endif  // TRELVAN_SANDBOX_PRIVILEGES_H_
