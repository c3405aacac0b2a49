// Everything the front end prints, formatted and written here: the usage text, the version
// line, the answer line and the framework's failure message. The only other line the tool
// prints is a failed lookup's own, "%d - WSA Error %d Host: %s\n", which the lookup frame
// makes and writes before it returns (lookup/frame.cpp), ahead of the empty answer line.
//
// Every line goes to standard output through lookup/output.h, the one writer of the
// program: the front end's lines, and the failure line, which lookup/ writes without
// knowing cli/.
#ifndef TRELVAN_CLI_PRINT_H_
#define TRELVAN_CLI_PRINT_H_

#include <string>

namespace trelvan {

// The usage text (cli/usage.h.in), and its line end.
void PrintUsage();

// "trelvan <version>", and its line end.
void PrintVersion();

// The lookup's answer, as it came, and a line end: after a failed lookup, which returns
// empty text, an empty line below its failure line. The answer is text from the name
// service and is written as such (its control bytes escaped on a terminal).
void PrintAnswerLine(const std::string& answer);

// "Fatal Error: MFC Initialization failed", and its line end.
void PrintFrameworkFailure();

// Pushes the output out. Returns false when any of it could not be written.
bool FinishOutput();

}  // namespace trelvan

#endif  // TRELVAN_CLI_PRINT_H_
