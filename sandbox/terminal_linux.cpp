// The terminal kept from being read (terminal.h). The checks that every run makes, one
// ioctl a standard descriptor, and the steps where one is a terminal go through
// syscall(2), as the other layers' calls do: the C library's wrappers would be more
// symbols for the loader to bind, on every run.
#include <fcntl.h>
// The kernel's struct termios, of which TCGETS's number is made on powerpc (the C
// library's <termios.h> has a larger one, whose number the kernel does not know).
#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <initializer_list>

#include "sandbox/terminal.h"

namespace trelvan::sandbox {
namespace {

long Call(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
  return syscall(number, a, b, c, d);
}

// Whether `fd` is a terminal: the terminal's attributes can be read (TCGETS, into room
// for any architecture's struct termios, which the kernel's own is no larger than).
bool IsTerminal(int fd) {
  alignas(8) char attributes[128];
  return Call(SYS_ioctl, fd, TCGETS, reinterpret_cast<long>(attributes)) == 0;
}

// The terminal device of a descriptor, or 0 where it is not a terminal. A pseudo-terminal's
// master side counts as none: opening its device again would make a new pseudo-terminal,
// and what is read there is what the program on the other side writes, not what a user
// types.
dev_t TerminalOf(int fd) {
  struct stat status;
  if (!IsTerminal(fd) || fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return 0;
  if (status.st_rdev == makedev(5, 2)) return 0;  // /dev/ptmx
  return status.st_rdev;
}

// Opens `path` for writing only, and keeps the descriptor where it is a terminal and,
// unless `device` is 0, the terminal `device`. O_NONBLOCK, so that opening a serial line
// does not wait for its carrier; it is taken off again, so that writes wait as they did.
// O_NOCTTY, so that it never becomes the controlling terminal of a process that had none.
int OpenForWriting(const char* path, dev_t device) {
  const long fd = Call(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path),
                       O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status;
  if (fstat(static_cast<int>(fd), &status) != 0 || !S_ISCHR(status.st_mode) ||
      (device != 0 && status.st_rdev != device) || !IsTerminal(static_cast<int>(fd)) ||
      Call(SYS_fcntl, fd, F_SETFL, 0) != 0) {
    Call(SYS_close, fd);
    return -1;
  }
  return static_cast<int>(fd);
}

// The terminal of standard output or error, opened again for writing only, or -1.
int ReopenForWriting(int fd, dev_t device) {
  char path[] = "/proc/self/fd/N";
  path[sizeof path - 2] = static_cast<char>('0' + fd);
  const int reopened = OpenForWriting(path, device);
  if (reopened >= 0) return reopened;
  // The controlling terminal, whoever owns it, is /dev/tty to its process: where `fd` is
  // that terminal (the only one whose foreground group it may read, TIOCGPGRP), /dev/tty
  // opens it, though its own device number is /dev/tty's. This is also the way where
  // there is no /proc.
  pid_t foreground = 0;
  if (Call(SYS_ioctl, fd, TIOCGPGRP, reinterpret_cast<long>(&foreground)) == 0) {
    return OpenForWriting("/dev/tty", 0);
  }
  return -1;
}

// Puts `from` in the place of `to` and closes `from`.
void MoveDescriptor(long from, int to) {
  Call(SYS_dup3, from, to, 0);
  Call(SYS_close, from);
}

void ReplaceInput() {
  if (!IsTerminal(STDIN_FILENO)) return;
  const long null =
      Call(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), O_RDONLY | O_CLOEXEC);
  if (null >= 0) {
    MoveDescriptor(null, STDIN_FILENO);
    return;
  }
  // No /dev/null (a bare root): the read end of a pipe without a writer reads as empty
  // as /dev/null does.
  int ends[2];
  if (Call(SYS_pipe2, reinterpret_cast<long>(ends), O_CLOEXEC) != 0) return;
  Call(SYS_close, ends[1]);
  MoveDescriptor(ends[0], STDIN_FILENO);
}

}  // namespace

void KeepTerminalFromBeingRead() {
  ReplaceInput();
  // Standard output and error are most often the same terminal: it is opened once.
  int reopened = -1;
  dev_t reopened_device = 0;
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    const dev_t device = TerminalOf(fd);
    if (device == 0) continue;
    if (reopened < 0 || reopened_device != device) {
      if (reopened >= 0) Call(SYS_close, reopened);
      reopened = ReopenForWriting(fd, device);
      reopened_device = device;
    }
    if (reopened >= 0) Call(SYS_dup3, reopened, fd, 0);
  }
  if (reopened >= 0) Call(SYS_close, reopened);
}

}  // namespace trelvan::sandbox
