// On POSIX systems there is no component runtime and no application framework to start.
// A prefix test is exact in every character set the C library supports, since no lead
// byte of a multibyte character can be followed by the start of the text.
#include <cstring>

#include "cli/platform.h"

namespace trelvan::platform {

void StartComponentRuntime() {}

void StopComponentRuntime() {}

bool StartFramework() { return true; }

bool BeginsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace trelvan::platform
