// The sandbox on Linux (sandbox.h): its layers, in the order they are taken. What each
// takes away and why is doc/sandbox.md's.
#include <cerrno>

#include "sandbox/environment.h"
#include "sandbox/identity.h"
#include "sandbox/landlock.h"
#include "sandbox/privileges.h"
#include "sandbox/reach.h"
#include "sandbox/sandbox.h"
#include "sandbox/seccomp.h"
#include "sandbox/terminal.h"

namespace trelvan::sandbox {
void RestrictBeforeLookup(char** environment) {
  // The C library reads errno where a lookup fails with no source to ask (no module
  // found, an empty hosts line): the failure line then says -1 unless errno is ENOENT.
  // The layers fail some calls on purpose (a path that does not exist, a ruleset the
  // kernel refuses), and must leave errno as they found it.
  const int saved_errno = errno;
  // First, while the process may still open its terminal again.
  KeepTerminalFromBeingRead();
  const Variables variables = ReadVariables(environment);
  LeaveRootsIdentity(variables);
  // Decided as the lookup's own identity, which sees the files as the lookup will.
  const bool has_user_id_zero = HasUserIdZero();
  const Reach& reach = DecideReach(variables, has_user_id_zero);
  const long ruleset = MakeLandlockRuleset(reach);
  // Root that keeps user id 0 would reach root's own sockets too (managers that trust a
  // peer of uid 0): where Landlock cannot keep unix sockets to the daemons' paths, none.
  const bool unix_sockets =
      reach.unix_sockets && (!has_user_id_zero || LandlockCanKeepUnixSocketsToPaths());
  // Without Landlock, a user namespace keeps the user's other processes out of reach,
  // where the sources read and ask nothing that depends on the identity. Where Landlock
  // is there its domain does the same, and the namespace would only cost time.
  if (ruleset < 0 && reach.resolver_sources_only) EnterUnmappedUserNamespace();
  // Also the capabilities of that namespace.
  DropCapabilities();
  if (ForbidNewPrivileges()) {
    RestrictWithLandlock(ruleset);
    InstallFilter(unix_sockets, reach.netlink);
  }
  CloseLandlockRuleset(ruleset);
  errno = saved_errno;
}

}  // namespace trelvan::sandbox
