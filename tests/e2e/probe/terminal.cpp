// The attempts on the terminal: typing into it, the console's ioctl and taking its
// foreground, which the filter refuses; reading it, which the program gave up before the
// sandbox; and the ioctls a lookup keeps on standard output.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "tests/e2e/probe/attempt.h"

namespace probe {
namespace {

// On standard output, which stays the terminal where the case gives one (standard input
// no longer is).
int TypeIntoTerminal() {
  const char key = 'X';
  return Result(ioctl(STDOUT_FILENO, TIOCSTI, &key));
}

int LinuxConsoleIoctl() {
  char subcode = 7;  // TIOCL_GETSHIFTSTATE
  return Result(ioctl(STDOUT_FILENO, TIOCLINUX, &subcode));
}

int TakeForeground() {
  const pid_t group = getpgrp();
  return Result(ioctl(STDOUT_FILENO, TIOCSPGRP, &group));
}

// Reading what the user types, through a standard descriptor that was the terminal: ENOTTY
// where it is no terminal (standard input, /dev/null now), EBADF where it is the terminal
// opened for writing only (standard output). A descriptor still open for reading is
// looked at, not read, since a read would wait for what is typed: it counts as read.
int ReadTheTerminalThrough(int fd) {
  if (isatty(fd) != 1) return ENOTTY;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  if ((flags & O_ACCMODE) != O_WRONLY) return 0;
  char byte;
  return Result(read(fd, &byte, 1));
}

// The terminal's attributes by TCGETS2, which glibc 2.43's isatty asks and the filter
// answers (ppc64el has no such request).
int TerminalAttributes2() {
#if defined(__powerpc64__)
  return 0;
#else
  // The case's terminal is its standard output, opened for writing only by now.
  if (!isatty(STDOUT_FILENO)) return 0;
  char attributes[44];  // the kernel's struct termios2
  return Result(ioctl(STDOUT_FILENO, _IOR('T', 0x2A, char[44]), attributes));
#endif
}

// clang-format off
const Attempt kAttempts[] = {
    // The filter.
    {"typing into the terminal (TIOCSTI)", 0, EPERM, TypeIntoTerminal},
    {"the console's ioctl (TIOCLINUX)", 0, EPERM, LinuxConsoleIoctl},
    {"taking the terminal's foreground (TIOCSPGRP)", 0, EPERM, TakeForeground},
    // Before the sandbox: the terminal no longer open for reading.
    {"reading the terminal through standard input", 0, ENOTTY, [] { return ReadTheTerminalThrough(STDIN_FILENO); }},
    {"reading the terminal through standard output", 0, EBADF, [] { return ReadTheTerminalThrough(STDOUT_FILENO); }, ENOTTY /* a pipe */},
};

const Attempt kKept[] = {
    {"a terminal ioctl on standard output", 0, 0, [] { winsize size; return isatty(STDOUT_FILENO) ? Result(ioctl(STDOUT_FILENO, TIOCGWINSZ, &size)) : 0; }},
    {"the terminal's attributes by TCGETS2", 0, 0, TerminalAttributes2},
};
// clang-format on

}  // namespace

void ProbeTerminal(Judge& judge) {
  for (const Attempt& attempt : kAttempts) judge.Refused(attempt);
  for (const Attempt& check : kKept) judge.Kept(check);
}

}  // namespace probe
