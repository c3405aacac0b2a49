// For the benchmark only: in place of sandbox/landlock_linux.cpp, no Landlock ruleset, so
// that what Landlock costs (the ruleset, its rules, the restriction and the kernel's
// checks of every path afterwards) is measured against the build with it (bench/run.sh).
// The reach is still decided; nothing enforces its reading and connecting rules.
#include "sandbox/landlock.h"

namespace trelvan::sandbox {

long MakeLandlockRuleset(const Reach&) { return -1; }

bool LandlockCanKeepUnixSocketsToPaths() { return false; }

void RestrictWithLandlock(long) {}

void CloseLandlockRuleset(long) {}

}  // namespace trelvan::sandbox
