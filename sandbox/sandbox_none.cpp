// No sandbox: platforms without Landlock, and builds that write files from inside the
// process (coverage data, sanitizer logs; TRELVAN_SANDBOX=OFF).
#include "sandbox/sandbox.h"

namespace trelvan::sandbox {

void RestrictBeforeLookup(char** /*environment*/) {}

}  // namespace trelvan::sandbox
