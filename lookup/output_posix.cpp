// Standard output through the C library's stream. The error flag is read with
// ferror_unlocked, which glibc inlines: ferror would be one more symbol for the loader
// to bind, on every run. The tool has one thread, so there is no lock to take.
#include <unistd.h>

#include <cstdio>

#include "lookup/control_bytes.h"
#include "lookup/output.h"
#include "lookup/text.h"

namespace trelvan {
namespace {

void Write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Asked only where there is a control byte to print: a plain name costs no call at all.
bool OutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace

void WriteOutput(const std::string& text) { Write(text); }

void WriteReceived(const std::string& text) {
  if (!text::HasControlBytes(text) || !OutputIsTerminal()) {
    Write(text);
    return;
  }
  // How C1 controls are written depends on the character set, read only where a byte
  // of 0x80 to 0x9f is there to be shown.
  const text::C1Controls c1 =
      text::HasC1Bytes(text) ? text::C1ControlsOfLocale() : text::C1Controls::kNone;
  Write(text::EscapeControlBytes(text, c1));
}

// A write that failed earlier leaves the error flag set even where the final flush
// succeeds (a full non-blocking pipe that has been drained since, say).
bool FlushOutput() { return std::fflush(stdout) == 0 && ferror_unlocked(stdout) == 0; }

}  // namespace trelvan
