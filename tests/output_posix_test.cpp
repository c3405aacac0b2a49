// Standard output as a non-blocking pipe, where a write can fail and a later flush still
// succeed: the stream's error flag is then all that remembers the lost output. Standard
// output as a terminal, where received text is shown with its control bytes escaped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command.h"
#include "tests/expected_usage.h"
#include "tests/fake_sockets.h"
#include "tests/test_locale.h"

namespace trelvan {
namespace {

// Swaps standard output for the write end of a non-blocking pipe while it lives, and puts
// everything back, the stream's error flag included, when it goes.
class NonBlockingPipeAsStdout {
 public:
  NonBlockingPipeAsStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (pipe(ends_) != 0) return;
    fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    fcntl(ends_[1], F_SETFL, O_NONBLOCK);
    dup2(ends_[1], STDOUT_FILENO);
  }
  ~NonBlockingPipeAsStdout() {
    Drain();
    std::fflush(stdout);
    std::clearerr(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(ends_[0]);
    close(ends_[1]);
  }
  NonBlockingPipeAsStdout(const NonBlockingPipeAsStdout&) = delete;
  NonBlockingPipeAsStdout& operator=(const NonBlockingPipeAsStdout&) = delete;

  void Fill() {
    const std::vector<char> block(4096, 'f');
    while (write(STDOUT_FILENO, block.data(), block.size()) > 0) {
    }
  }
  std::string Drain() {
    std::string drained;
    char block[4096];
    for (ssize_t n; (n = read(ends_[0], block, sizeof block)) > 0;) drained.append(block, n);
    return drained;
  }

 private:
  int saved_ = -1;
  int ends_[2] = {-1, -1};
};

TEST(FinalWrite, AWriteThatFailedEarlierFailsTheRunThoughTheLastFlushSucceeds) {
  testing_locale::UseCLocale();
  fake::ResetSockets();
  std::string program = "trelvan";
  std::string name = "host.example";
  char* argv[] = {program.data(), name.data(), nullptr};

  int status = -1;
  bool flag_set_before_the_run = false;
  std::string reached_the_reader;
  {
    NonBlockingPipeAsStdout out;
    out.Fill();
    // Larger than the stream's buffer, so it goes to the full pipe at once and fails.
    const std::string lost(64 * 1024, 'x');
    std::fwrite(lost.data(), 1, lost.size(), stdout);
    std::fflush(stdout);
    flag_set_before_the_run = std::ferror(stdout) != 0;
    out.Drain();  // the reader catches up: from here on every write finds room
    status = RunCommand(2, argv);
    reached_the_reader = out.Drain();
  }
  ASSERT_TRUE(flag_set_before_the_run) << "the set-up did not make a write fail";
  EXPECT_EQ(reached_the_reader, "192.0.2.7\n");
  EXPECT_EQ(status, kExitOutputFailed);
}

// Swaps standard output for a pseudo-terminal in raw mode (no line-end conversion) while
// it lives; Take gives what the run wrote to it.
class PseudoTerminalAsStdout {
 public:
  PseudoTerminalAsStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    termios settings;
    tcgetattr(slave, &settings);
    cfmakeraw(&settings);
    tcsetattr(slave, TCSANOW, &settings);
    dup2(slave, STDOUT_FILENO);
    close(slave);
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~PseudoTerminalAsStdout() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(master_);
  }
  PseudoTerminalAsStdout(const PseudoTerminalAsStdout&) = delete;
  PseudoTerminalAsStdout& operator=(const PseudoTerminalAsStdout&) = delete;

  bool Opened() const { return isatty(STDOUT_FILENO) == 1; }
  std::string Take() {
    std::fflush(stdout);
    std::string taken;
    char block[4096];
    for (ssize_t n; (n = read(master_, block, sizeof block)) > 0;) taken.append(block, n);
    return taken;
  }

 private:
  int saved_ = -1;
  int master_ = -1;
};

struct Shown {
  std::string on_terminal;
  std::string in_file;
};

Shown RunOnBoth(const char* locale, const std::string& argument) {
  std::string program = "trelvan";
  std::string arg = argument;
  char* argv[] = {program.data(), arg.data(), nullptr};
  Shown shown;
  setenv("LC_ALL", locale, 1);
  {
    PseudoTerminalAsStdout terminal;
    RunCommand(2, argv);
    shown.on_terminal = terminal.Take();
  }
  testing::internal::CaptureStdout();
  RunCommand(2, argv);
  shown.in_file = testing::internal::GetCapturedStdout();
  return shown;
}

// What the name service and the argument bring is escaped on a terminal alone; the tool's
// own text (the usage's tabs) never is.
TEST(TerminalOutput, ReceivedControlBytesEscapedOnATerminalOnly) {
  struct Case {
    const char* locale;
    bool reverse;          // a reverse lookup, answered with `received` as its name
    std::string received;  // the official name, or the argument of a failed lookup
    std::string on_terminal;
    std::string in_file;
  };
  // clang-format off
  const Case cases[] = {
      {"C", true, "t\x1b]0;x\x07.example", "T\\x1b]0;X\\x07.EXAMPLE\n", "T\x1b]0;X\x07.EXAMPLE\n"},
      {"C", true, "c\x1b]52;c;aGk=\x07\x1b[2J", "C\\x1b]52;C;AGK=\\x07\\x1b[2J\n", "C\x1b]52;C;AGK=\x07\x1b[2J\n"},
      {"C", true, "a\x9b" "1m\x7f", "A\\x9b1M\\x7f\n", "A\x9b" "1M\x7f\n"},
      {"C.UTF-8", true, "caf\xc3\xa9\x9b\x1b", "CAF\xc3\x89\x9b\\x1b\n", "CAF\xc3\x89\x9b\x1b\n"},
      {"C", false, "\x01\x1b[31m\x7f", "1 - WSA Error 0 Host: \\x01\\x1b[31m\\x7f\n\n", "1 - WSA Error 0 Host: \x01\x1b[31m\x7f\n\n"},
      {"C.UTF-8", false, "a\tb\x85", "1 - WSA Error 0 Host: a\\x09b\x85\n\n", "1 - WSA Error 0 Host: a\tb\x85\n\n"},
      {"C.UTF-8", false, "\xc2\x9b" "2J", "1 - WSA Error 0 Host: \\xc2\\x9b2J\n\n", "1 - WSA Error 0 Host: \xc2\x9b" "2J\n\n"},
      {"C", false, "\xc2\x9b" "2J", "1 - WSA Error 0 Host: \xc2\\x9b2J\n\n", "1 - WSA Error 0 Host: \xc2\x9b" "2J\n\n"},
      {"C", false, "-?", expected::UsageText() + "\n", expected::UsageText() + "\n"},
  };
  // clang-format on
  if (!PseudoTerminalAsStdout().Opened()) {
    GTEST_SKIP() << "no pseudo-terminal can be opened (devpts on /dev/pts)";
  }
  for (const Case& c : cases) {
    fake::Sockets& sockets = fake::ResetSockets();
    if (c.reverse) {
      sockets.parsed_address = 0x0100007f;
      sockets.official_name = c.received;
    } else {
      sockets.has_entry = false;
    }
    const Shown shown = RunOnBoth(c.locale, c.reverse ? "127.0.0.1" : c.received);
    EXPECT_EQ(shown.on_terminal, c.on_terminal) << testing::PrintToString(c.received);
    EXPECT_EQ(shown.in_file, c.in_file) << testing::PrintToString(c.received);
  }
  testing_locale::UseCLocale();
}

}  // namespace
}  // namespace trelvan
