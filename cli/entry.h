// The front end: the one argument, the choice between the usage text, a reverse lookup and
// a forward lookup, the final write to standard output and the exit status.
#ifndef TRELVAN_CLI_ENTRY_H_
#define TRELVAN_CLI_ENTRY_H_

#include <string>

namespace trelvan {

// The process's exit status. A failed lookup is not a failure of the run: it prints its
// failure line and the run ends with kExitOk.
enum ExitStatus : int {
  kExitOk = 0,
  kExitFrameworkFailed = 1,  // the application framework did not start
  kExitOutputFailed = 2,     // the output could not be written to standard output
};

// The usage text, without the newline that ends every output.
std::string UsageText();

// Whether the argument asks for the usage text: it begins with "-?" or "/?", or it is
// "--help" exactly, as a Linux user types it. No host name begins with "-", so no lookup
// is lost to either.
bool IsHelpRequest(const std::string& argument);

// Whether the argument asks for the version line: it is "--version" exactly.
bool IsVersionRequest(const std::string& argument);

// What the run will need that the sandbox may take away, taken before it: the user's
// locale, where it comes from a LOCPATH in `environment` (whose files root's lookup, as
// 65534, might not read; the system's locales every user may) and the argument asks for a
// reverse lookup, whose name comes back in capitals. Called from main, before the
// sandbox; the run is RunEntry's, with the same arguments.
void PrepareBeforeSandbox(int argc, char** argv, char** environment);

// The whole run, from the argument count and vector as the C runtime split them to the
// exit status.
int RunEntry(int argc, char** argv);

}  // namespace trelvan

#endif  // TRELVAN_CLI_ENTRY_H_
