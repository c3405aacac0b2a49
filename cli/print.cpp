#include "cli/print.h"

#include <string>

#include "cli/usage.h"
#include "lookup/output.h"

namespace trelvan {
namespace {

// Each output ends with this one line end, which the stream turns into the platform's.
constexpr char kLineEnd[] = "\n";

}  // namespace

// One write of the text and its line end together, as a single block for the stream.
void PrintUsage() { WriteOutput(std::string(kUsageText) + kLineEnd); }

void PrintVersion() { WriteOutput(std::string(kVersionText) + kLineEnd); }

void PrintAnswerLine(const std::string& answer) {
  WriteReceived(answer);
  WriteOutput(kLineEnd);
}

void PrintFrameworkFailure() { WriteOutput("Fatal Error: MFC Initialization failed\n"); }

bool FinishOutput() { return FlushOutput(); }

}  // namespace trelvan
