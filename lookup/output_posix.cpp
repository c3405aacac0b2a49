// Standard output through the C library's stream. The error flag is read with
// ferror_unlocked, which glibc inlines: ferror would be one more symbol for the loader
// to bind, on every run (each about a thousand instructions at its first call, which the
// instruction guard of doc/benchmark.md has no room for). The tool has one thread, so
// there is no lock to take.
// The kernel's struct termios, of which TCGETS's number is made on powerpc (the C
// library's <termios.h> has a larger one, whose number the kernel does not know).
#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "lookup/control_bytes.h"
#include "lookup/output.h"
#include "lookup/text.h"

namespace trelvan {
namespace {

void Write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Whether standard output is a terminal: its attributes can be read (TCGETS, into room
// for any architecture's struct termios). Asked before any text is looked at: the
// argument echoed in a failure line may be as long as the command line holds, and is
// scanned for control bytes only where they would reach a terminal.
bool OutputIsTerminal() {
  alignas(8) char attributes[128];
  return syscall(SYS_ioctl, STDOUT_FILENO, TCGETS, attributes) == 0;
}

}  // namespace

void WriteOutput(const std::string& text) { Write(text); }

void WriteReceived(const std::string& text) {
  if (!OutputIsTerminal() || !text::HasControlBytes(text)) {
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
