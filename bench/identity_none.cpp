// For the benchmark only: in place of sandbox/identity_linux.cpp, root keeps its identity,
// so that the price of taking another one is measured (bench/run.sh).
#include "sandbox/identity.h"

namespace trelvan::sandbox {

void LeaveRootsIdentity(const Variables& /*variables*/) {}

}  // namespace trelvan::sandbox
