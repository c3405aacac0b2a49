// The command: the one argument, the choice between the usage text, the version line, a
// reverse lookup and a forward lookup, and the exit status. What it prints, and how, is
// cli/print.h's.
#ifndef TRELVAN_CLI_COMMAND_H_
#define TRELVAN_CLI_COMMAND_H_

#include <string>

namespace trelvan {

// The process's exit status. A failed lookup is not a failure of the run: it prints its
// failure line and the run ends with kExitOk.
enum ExitStatus : int {
  kExitOk = 0,
  kExitFrameworkFailed = 1,  // the application framework did not start
  kExitOutputFailed = 2,     // the output could not be written to standard output
};

// Whether the argument asks for the usage text: it begins with "-?" or "/?", or it is
// "--help" exactly, as a Linux user types it. No host name begins with "-", so no lookup
// is lost to either.
bool IsHelpRequest(const std::string& argument);

// Whether the argument asks for the version line: it is "--version" exactly.
bool IsVersionRequest(const std::string& argument);

// Whether the argument asks for a reverse lookup: it is an address that the classic
// dotted parser accepts. A request for the usage text or the version begins with "-" or
// "/", which no address does.
bool IsAddress(const char* argument);

// The whole run, from the argument count and vector as the C runtime split them to the
// exit status.
int RunCommand(int argc, char** argv);

}  // namespace trelvan

#endif  // TRELVAN_CLI_COMMAND_H_
