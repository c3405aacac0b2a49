// Standard output through the C library's stream. The error flag is read with
// ferror_unlocked, which glibc inlines: ferror would be one more symbol for the loader
// to bind, on every run. The tool has one thread, so there is no lock to take.
#include <cstdio>

#include "lookup/output.h"

namespace trelvan {

void WriteOutput(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// A write that failed earlier leaves the error flag set even where the final flush
// succeeds (a full non-blocking pipe that has been drained since, say).
bool FlushOutput() { return std::fflush(stdout) == 0 && ferror_unlocked(stdout) == 0; }

}  // namespace trelvan
