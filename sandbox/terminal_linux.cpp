#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <initializer_list>

#include "sandbox/terminal.h"

namespace trelvan::sandbox {
namespace {

// The terminal device of a descriptor, or 0 where it is not a terminal. A pseudo-terminal's
// master side counts as none: opening its device again would make a new pseudo-terminal,
// and what is read there is what the program on the other side writes, not what a user
// types.
dev_t TerminalOf(int fd) {
  struct stat status;
  if (isatty(fd) != 1 || fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return 0;
  if (status.st_rdev == makedev(5, 2)) return 0;  // /dev/ptmx
  return status.st_rdev;
}

// Opens `path` for writing only, and keeps the descriptor where it is a terminal and,
// unless `device` is 0, the terminal `device`. O_NONBLOCK, so that opening a serial line
// does not wait for its carrier; it is taken off again, so that writes wait as they did.
// O_NOCTTY, so that it never becomes the controlling terminal of a process that had none.
int OpenForWriting(const char* path, dev_t device) {
  const int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode) ||
      (device != 0 && status.st_rdev != device) || isatty(fd) != 1 || fcntl(fd, F_SETFL, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The terminal of `fd`, opened again for writing only, or -1.
int ReopenForWriting(int fd, dev_t device) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int reopened = OpenForWriting(path, device);
  if (reopened >= 0) return reopened;
  const bool no_proc = errno == ENOENT;
  // The controlling terminal, whoever owns it, is /dev/tty to its session: where `fd` is
  // that terminal (its session is this one's), /dev/tty opens it, though its own device
  // number is /dev/tty's.
  if (tcgetsid(fd) == getsid(0)) {
    reopened = OpenForWriting("/dev/tty", 0);
    if (reopened >= 0) return reopened;
  }
  // Without /proc, by its name under /dev, which the C library finds by the device.
  char name[PATH_MAX];
  if (no_proc && ttyname_r(fd, name, sizeof name) == 0) return OpenForWriting(name, device);
  return -1;
}

void ReplaceInput() {
  if (TerminalOf(STDIN_FILENO) == 0) return;
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    close(null);
    return;
  }
  // No /dev/null (a bare root): the read end of a pipe without a writer reads as empty
  // as /dev/null does.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  close(ends[1]);
  dup2(ends[0], STDIN_FILENO);
  close(ends[0]);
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
      if (reopened >= 0) close(reopened);
      reopened = ReopenForWriting(fd, device);
      reopened_device = device;
    }
    if (reopened >= 0) dup2(reopened, fd);
  }
  if (reopened >= 0) close(reopened);
}

}  // namespace trelvan::sandbox
