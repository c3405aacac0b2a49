// How an exception that no one catches ends the process: abnormally (SIGABRT) and
// silently. The C++ runtime's default handler would write a report to standard error,
// where this tool writes nothing.
//
// terminate.cpp, where GNU's C++ runtime is linked in, replaces that handler at link time
// (the linker's --wrap), which also leaves the handler's demangler out of the program;
// terminate_handler.cpp, for a shared runtime (whose own calls --wrap cannot reach) and
// every other runtime, installs one at start-up. cmake/hardening.cmake picks one.
#ifndef TRELVAN_CLI_TERMINATE_H_
#define TRELVAN_CLI_TERMINATE_H_

namespace trelvan {

// Called first in main.
void EndSilentlyOnTermination();

}  // namespace trelvan

#endif  // TRELVAN_CLI_TERMINATE_H_
