// The capabilities, no_new_privs and the user namespace (privileges.h), through
// syscall(2), as every call of the sandbox: each C library function the program calls is
// bound by the loader at its first call, about a thousand instructions, which the
// instruction guard of doc/benchmark.md has no room for.
#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sandbox/identity.h"
#include "sandbox/privileges.h"

namespace trelvan::sandbox {

bool HasUserIdZero() {
  unsigned ids[3] = {1, 1, 1};
  syscall(TRELVAN_ID_CALL(getresuid), &ids[0], &ids[1], &ids[2]);
  return ids[0] == 0 || ids[1] == 0 || ids[2] == 0;
}

void EnterUnmappedUserNamespace() { syscall(SYS_unshare, static_cast<long>(CLONE_NEWUSER)); }

void DropCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  syscall(SYS_capset, &header, none);
}

bool ForbidNewPrivileges() { return prctl(PR_SET_NO_NEW_PRIVS, 1UL, 0UL, 0UL, 0UL) == 0; }

}  // namespace trelvan::sandbox
