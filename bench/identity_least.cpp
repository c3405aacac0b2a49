// For the benchmark only: in place of sandbox/identity_linux.cpp, the least the kernel asks
// for root's change of identity, the three calls that make it and nothing that checks
// whether it may (bench/run.sh).
#include <sys/syscall.h>
#include <unistd.h>

#include "sandbox/identity.h"

namespace trelvan::sandbox {

void LeaveRootsIdentity(const Variables& /*variables*/) {
  const long id = kUnprivilegedId;
  syscall(TRELVAN_ID_CALL(setgroups), 0L, nullptr);
  syscall(TRELVAN_ID_CALL(setresgid), id, id, id);
  syscall(TRELVAN_ID_CALL(setresuid), id, id, id);
}

}  // namespace trelvan::sandbox
