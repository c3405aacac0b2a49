// Standard output through the C runtime's stream, in text mode: each "\n" becomes CR LF.
#include <cstdio>

#include "lookup/output.h"

namespace trelvan {

void WriteOutput(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// A write that failed earlier leaves the error flag set even where the final flush
// succeeds.
bool FlushOutput() { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0; }

}  // namespace trelvan
