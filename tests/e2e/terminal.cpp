/*
 * Opens both sides of a pseudo-terminal, the master first, since the slave's path comes from it.
 */
#include "tests/e2e/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace e2e {

Terminal OpenTerminal() {
  Terminal t;
  // O_NOCTTY keeps the terminal from becoming the runner's controlling one; the case's child
  // claims it.
  t.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (t.master < 0 || grantpt(t.master) != 0 || unlockpt(t.master) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  t.slave_path = ptsname(t.master);
  t.slave = open(t.slave_path.c_str(), O_RDWR | O_NOCTTY);
  termios settings;
  if (t.slave < 0 || tcgetattr(t.slave, &settings) != 0) {
    throw std::runtime_error("cannot open " + t.slave_path);
  }
  // Clears OPOST among others, so "\n" is not turned into "\r\n".
  cfmakeraw(&settings);
  tcsetattr(t.slave, TCSANOW, &settings);
  return t;
}
}  // namespace e2e
