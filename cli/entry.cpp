#include "cli/entry.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "cli/platform.h"
#include "cli/usage.h"
#include "lookup/lookup.h"
#include "lookup/output.h"
#include "lookup/sockets.h"
#include "lookup/text.h"

namespace trelvan {

std::string UsageText() { return kUsageText; }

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

void PrepareBeforeSandbox(int argc, char** argv, char** environment) {
  bool locale_path = false;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    if (platform::BeginsWith(*entry, "LOCPATH=")) locale_path = true;
  }
  // A request for the usage text or the version begins with "-" or "/", which no address
  // does: an address is all RunEntry needs to see to do a reverse lookup.
  if (locale_path && argc > 1 && sockets::InetAddr(argv[1]) != sockets::kNoAddress) {
    text::LoadLocale();
  }
}

int RunEntry(int argc, char** argv) {
  int exit_status = kExitOk;
  std::string argument;
  std::string output;
  std::string startup_message;

  platform::StartComponentRuntime();
  // Both the failure line and the final write may meet a reader that has gone.
  platform::TreatBrokenPipeAsWriteError();
  try {
    if (!platform::StartFramework()) {
      startup_message = "Fatal Error: MFC Initialization failed\n";
      WriteOutput(startup_message);
      throw static_cast<int>(kExitFrameworkFailed);
    }
    if (argc > 1) argument = argv[1];

    if (argc == 1 || IsHelpRequest(argument)) {
      output = UsageText();
    } else if (IsVersionRequest(argument)) {
      output = kVersionText;
    } else if (sockets::InetAddr(argument.c_str()) != sockets::kNoAddress) {
      output = LookupName(argument);
    } else {
      // The argument is not needed here again: the lookup takes it over.
      output = LookupAddress(std::move(argument));
    }

    output += '\n';
    WriteOutput(output);
    // A run whose answer never reached its reader must not look like one that did.
    if (!FlushOutput()) exit_status = kExitOutputFailed;
  } catch (int status) {
    exit_status = status;
  }
  platform::StopComponentRuntime();
  return exit_status;
}

}  // namespace trelvan
