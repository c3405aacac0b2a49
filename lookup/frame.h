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

#include "lookup/sockets.h"

namespace trelvan {

// Raised by the frame itself where the sockets layer does not start; the steps raise
// their own codes (lookup.cpp).
constexpr int kSocketsDidNotStart = 1;

// Prints the failure line (above) of a failed lookup of `argument`.
void PrintFailureLine(int code, int error_number, const std::string& argument);

// Stops the sockets layer when the frame is left, after every outcome.
class SocketsStopper {
 public:
  SocketsStopper() = default;
  SocketsStopper(const SocketsStopper&) = delete;
  SocketsStopper& operator=(const SocketsStopper&) = delete;
  ~SocketsStopper() { sockets::Cleanup(); }
};

// Starts the sockets layer, runs a lookup's own `steps` (given the argument: the answer,
// or a failure code raised as a bare int), stops the layer after every outcome, and
// returns the answer. A failure code (the layer did not start: 1; or raised by the steps)
// never leaves the frame: the frame prints the failure line once the layer is stopped and
// returns empty text. The steps copy whatever they take from the layer, since its storage
// is gone once the frame stops it. A template, so that each lookup's steps are compiled
// into the frame: a code raised there is caught in the same function, which is the
// cheapest unwinding there is.
template <typename Steps>
std::string RunInFrame(const std::string& argument, Steps steps) {
  std::string answer;
  bool failed = false;
  int code = 0;
  int error_number = 0;
  {
    const SocketsStopper stopper;
    try {
      if (sockets::Startup() != 0) throw kSocketsDidNotStart;
      answer = steps(argument);
    } catch (int raised) {
      failed = true;
      code = raised;
      // Read before the layer stops, which may set an error of its own.
      error_number = sockets::LastError();
    }
  }
  if (failed) PrintFailureLine(code, error_number, argument);
  return answer;
}

}  // namespace trelvan

#endif  // TRELVAN_LOOKUP_FRAME_H_
