// Standard output, the only place the tool writes to. Texts are written unchanged, as
// data: a "%" in them is printed as a "%".
#ifndef TRELVAN_LOOKUP_OUTPUT_H_
#define TRELVAN_LOOKUP_OUTPUT_H_

#include <string>

namespace trelvan {

// Writes a text to standard output through the C runtime's stream, which turns each "\n"
// into the platform's line end.
void WriteOutput(const std::string& text);

// Pushes everything written so far out of the stream. Returns false when any of it could
// not be written (a full device, a closed descriptor).
bool FlushOutput();

}  // namespace trelvan

#endif  // TRELVAN_LOOKUP_OUTPUT_H_
