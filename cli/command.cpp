#include "cli/command.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "cli/platform.h"
#include "cli/print.h"
#include "lookup/lookup.h"
#include "lookup/sockets.h"

namespace trelvan {
namespace {

// Whether the argument is exactly `text`. A comparison of a known length is done inline;
// std::string's own would call the C library's memcmp, one more symbol for the loader to
// bind at start-up, which costs more than the whole comparison.
template <std::size_t N>
bool Is(const std::string& argument, const char (&text)[N]) {
  return argument.size() == N - 1 && std::memcmp(argument.data(), text, N - 1) == 0;
}

}  // namespace

bool IsHelpRequest(const std::string& argument) {
  return platform::BeginsWith(argument.c_str(), "-?") ||
         platform::BeginsWith(argument.c_str(), "/?") || Is(argument, "--help");
}

bool IsVersionRequest(const std::string& argument) { return Is(argument, "--version"); }

bool IsAddress(const char* argument) { return sockets::InetAddr(argument) != sockets::kNoAddress; }

int RunCommand(int argc, char** argv) {
  int exit_status = kExitOk;
  std::string argument;

  platform::StartComponentRuntime();
  // Both the failure line and the final write may meet a reader that has gone.
  platform::TreatBrokenPipeAsWriteError();
  try {
    if (!platform::StartFramework()) {
      PrintFrameworkFailure();
      throw static_cast<int>(kExitFrameworkFailed);
    }
    if (argc > 1) argument = argv[1];

    if (argc == 1 || IsHelpRequest(argument)) {
      PrintUsage();
    } else if (IsVersionRequest(argument)) {
      PrintVersion();
    } else if (IsAddress(argument.c_str())) {
      PrintAnswerLine(LookupName(argument));
    } else {
      // The argument is not needed here again: the lookup takes it over.
      PrintAnswerLine(LookupAddress(std::move(argument)));
    }

    // A run whose answer never reached its reader must not look like one that did.
    if (!FinishOutput()) exit_status = kExitOutputFailed;
  } catch (int status) {
    exit_status = status;
  }
  platform::StopComponentRuntime();
  return exit_status;
}

}  // namespace trelvan
