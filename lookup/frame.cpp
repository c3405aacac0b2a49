#include "lookup/frame.h"

#include <string>

#include "lookup/output.h"

namespace trelvan {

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

}  // namespace trelvan
