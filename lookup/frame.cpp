#include "lookup/frame.h"

#include <string>

#include "lookup/output.h"
#include "lookup/sockets.h"

namespace trelvan {
namespace {

// Raised by the frame itself; the steps raise their own codes (lookup.cpp).
constexpr int kSocketsDidNotStart = 1;

// Stops the sockets layer when the frame is left, after every outcome.
class SocketsStopper {
 public:
  SocketsStopper() = default;
  SocketsStopper(const SocketsStopper&) = delete;
  SocketsStopper& operator=(const SocketsStopper&) = delete;
  ~SocketsStopper() { sockets::Cleanup(); }
};

// The failure line, in three writes into the stream's buffer: the argument may be long
// (up to what the command line holds) and is never copied to build the line.
void PrintFailureLine(int code, int error_number, const std::string& argument) {
  std::string head = std::to_string(code);
  head += " - WSA Error ";
  head += std::to_string(error_number);
  head += " Host: ";
  WriteOutput(head);
  WriteReceived(argument);
  WriteOutput("\n");
}

}  // namespace

std::string RunInFrame(const std::string& argument, LookupSteps steps) {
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
