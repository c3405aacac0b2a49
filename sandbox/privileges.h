// The sandbox's privileges beyond its ids (doc/sandbox.md): the capabilities it gives up
// and no_new_privs, which Landlock and the filter need.
#ifndef TRELVAN_SANDBOX_PRIVILEGES_H_
#define TRELVAN_SANDBOX_PRIVILEGES_H_

namespace trelvan::sandbox {

// Whether any of the process's real, effective and saved user ids is 0: root that stays
// root (identity.h).
bool HasUserIdZero();

// Gives up every capability (the effective, permitted and inheritable sets in one call,
// which empties the ambient set too; the bounding set is left as it is).
void DropCapabilities();

// Sets no_new_privs; false where the kernel refused it. Without CAP_SYS_ADMIN a process
// must set it before it may restrict itself.
bool ForbidNewPrivileges();

}  // namespace trelvan::sandbox

#endif  // TRELVAN_SANDBOX_PRIVILEGES_H_
