// Standard output through the C runtime's stream, in text mode: each "\n" becomes CR LF.
// Text from outside goes as it came, to a console too: the console shows control bytes
// rather than acting on their sequences, since the program never turns on its virtual
// terminal processing, and the Windows program's output stays as it always was.
#include <cstdio>

#include "lookup/output.h"

namespace trelvan {

void WriteOutput(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void WriteReceived(const std::string& text) { WriteOutput(text); }

// A write that failed earlier leaves the error flag set even where the final flush
// succeeds.
bool FlushOutput() { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0; }

}  // namespace trelvan
