// The frame around both lookups (lookup.h), and the only line a lookup prints: its
// failure line,
//
//   "%d - WSA Error %d Host: %s\n"
//
// the failure code, the sockets layer's last error as it stands, and the argument as
// given (its control bytes shown escaped where standard output is a terminal, output.h).
// Everything else the tool prints is the front end's, in cli/print.cpp.
#ifndef TRELVAN_LOOKUP_FRAME_H_
#define TRELVAN_LOOKUP_FRAME_H_

#include <string>

namespace trelvan {

// A lookup's own steps, given the argument: the answer, or a failure code raised as a
// bare int. Whatever they take from the sockets layer they copy, since the layer's
// storage is gone once the frame stops it.
using LookupSteps = std::string (*)(const std::string& argument);

// Starts the sockets layer, runs the steps, stops the layer after every outcome, and
// returns the answer. A failure code (the layer did not start: 1; or raised by the steps)
// never leaves the frame: the frame prints the failure line once the layer is stopped and
// returns empty text.
std::string RunInFrame(const std::string& argument, LookupSteps steps);

}  // namespace trelvan

#endif  // TRELVAN_LOOKUP_FRAME_H_
