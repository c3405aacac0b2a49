/*
 * Writes through stdout, whose sticky error flag reveals earlier failures at the flush.
 */
#include "lookup/output.h"

#include <cstdio>

namespace trelvan {

void WriteOutput(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

bool FlushOutput() { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0; }

}  // namespace trelvan
