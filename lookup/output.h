// Standard output, the only place the tool writes to, for the whole program: the lookup
// frame's failure line (lookup/frame.cpp) and everything the front end prints
// (cli/print.cpp) go through here. It lives in lookup/ because the frame writes its line
// before it returns, and lookup/ uses nothing of cli/.
//
// Texts are written as data, never as a format: a "%" in them is printed as a "%".
// output_posix.cpp and output_windows.cpp are the two platforms' writers.
#ifndef TRELVAN_LOOKUP_OUTPUT_H_
#define TRELVAN_LOOKUP_OUTPUT_H_

#include <string>

namespace trelvan {

// Writes a text of the tool's own (the usage text, the version, the fixed parts of a
// line) to standard output through the C runtime's stream, which turns each "\n" into
// the platform's line end.
void WriteOutput(const std::string& text);

// Writes a text that came from outside the tool (a host name, the argument echoed back).
// Into a pipe or a file every byte goes as it came. On POSIX systems, where standard
// output is a terminal, its control bytes are shown escaped (control_bytes.h), in the
// character set of the user's locale; the Windows program writes it as it came.
void WriteReceived(const std::string& text);

// Pushes everything written so far out of the stream. Returns false when any of it could
// not be written (a full device, a closed descriptor).
bool FlushOutput();

}  // namespace trelvan

#endif  // TRELVAN_LOOKUP_OUTPUT_H_
