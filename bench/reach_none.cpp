// In place of sandbox/reach_linux.cpp for the benchmark: everything left in reach, as
// before the reach was decided, and no file read to decide it, so that the decision and
// its rules can be measured against it.
#include "sandbox/reach.h"

namespace trelvan::sandbox {

const Reach& DecideReach(const Variables&, bool) {
  static const Reach kEverything{false, true, true, true, 0, {}, false, 0, {}, true};
  return kEverything;
}

}  // namespace trelvan::sandbox
