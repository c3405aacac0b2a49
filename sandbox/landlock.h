// Landlock, the sandbox's third layer (doc/sandbox.md): a ruleset that handles the rights
// to be given up and grants none of them anywhere but what the reach (reach.h) leaves.
#ifndef TRELVAN_SANDBOX_LANDLOCK_H_
#define TRELVAN_SANDBOX_LANDLOCK_H_

#include "sandbox/reach.h"

namespace trelvan::sandbox {

// A ruleset for `reach`, of the newest version the kernel takes; -1 where it takes none.
// Where the kernel refuses one of the reach's rules, the ruleset without them, reading
// and connecting left as they were. Made before the capabilities are given up, as the
// lookup's identity, which opens the rules' paths as the lookup would.
long MakeLandlockRuleset(const Reach& reach);

// Whether the ruleset made last is of a version that keeps connections to unix sockets
// by path to the reach's daemons' sockets (9 and later), however the reach decided, and
// holds the reach's rules (the kernel refused none).
bool LandlockCanKeepUnixSocketsToPaths();

// Restricts every thread of the process to `ruleset` where the kernel can (version 8),
// else the calling thread (once no_new_privs is set); nothing for -1.
void RestrictWithLandlock(long ruleset);

// Closes `ruleset`; nothing for -1.
void CloseLandlockRuleset(long ruleset);

}  // namespace trelvan::sandbox

#endif  // TRELVAN_SANDBOX_LANDLOCK_H_
