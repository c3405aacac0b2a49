// The pseudo-terminal of a case whose standard output is a terminal (stdout=tty).
#ifndef TRELVAN_TESTS_E2E_TERMINAL_H_
#define TRELVAN_TESTS_E2E_TERMINAL_H_

#include <string>

namespace e2e {

// A pseudo-terminal in raw mode, so that what the case writes arrives unchanged.
struct Terminal {
  int master = -1;
  int slave = -1;  // the runner's own descriptor, to see the input queue
  std::string slave_path;
};

// A new pseudo-terminal, both its sides open and the runner's own; throws where it cannot.
Terminal OpenTerminal();

}  // namespace e2e

#endif  // TRELVAN_TESTS_E2E_TERMINAL_H_
