// On POSIX systems there is no component runtime and no application framework to start.
// The tool starts no other process, so ignoring SIGPIPE touches nothing but its own writes.
// A prefix test is exact in every character set the C library supports, since no lead
// byte of a multibyte character can be followed by the start of the text.
#include <csignal>

#include "cli/platform.h"

namespace trelvan::platform {

void StartComponentRuntime() {}

void StopComponentRuntime() {}

bool StartFramework() { return true; }

void TreatBrokenPipeAsWriteError() { std::signal(SIGPIPE, SIG_IGN); }

// A plain loop rather than strncmp: one C library symbol less for the loader to bind.
bool BeginsWith(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (*text != *prefix) return false;
  }
  return true;
}

}  // namespace trelvan::platform
