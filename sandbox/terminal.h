// The terminal, kept from being read by the lookup: a fault in the resolver or a module
// could otherwise read what the user types through standard output or error (a terminal
// is opened for reading and writing, and each standard stream is a copy of that one
// descriptor), or fake a prompt with its echo hidden and read the answer.
#ifndef TRELVAN_SANDBOX_TERMINAL_H_
#define TRELVAN_SANDBOX_TERMINAL_H_

namespace trelvan::sandbox {

// Where standard input is a terminal, it becomes /dev/null, opened for reading only.
// Where standard output or error is a terminal, it becomes the same terminal opened again
// for writing only, so that what is printed still reaches it, line-buffered as on any
// terminal. Pipes, files and closed descriptors stay as they are. Called first, while the
// process still has the identity and the reach it started with.
//
// A terminal is opened again through /proc/self/fd, where the process may open it (its
// own), else through /dev/tty where it is the controlling terminal (a terminal of another
// user, after su; no /proc). Where neither opens it, the descriptor stays as it was:
// closing it would hand its number to the next descriptor the resolver opens, a socket,
// which would then receive the answer, and /dev/null would lose the answer.
void KeepTerminalFromBeingRead();

}  // namespace trelvan::sandbox

#endif  // TRELVAN_SANDBOX_TERMINAL_H_
