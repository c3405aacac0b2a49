// What the sandbox's probe (nss_probe.cpp, probe/) tries to reach, and what the runner checks
// afterwards is as it was: the case's folder, unix sockets the runner listens on, a
// session keyring holding a secret, the user's IPC objects, and the state of the
// program's parent.
#ifndef TRELVAN_TESTS_E2E_PROBE_TARGETS_H_
#define TRELVAN_TESTS_E2E_PROBE_TARGETS_H_

#include <string>

#include "tests/e2e/identities.h"

namespace e2e {

// A unix socket on which the runner listens while a case runs, for {ABSTRACT} (an
// abstract name) and {SOCKET} (a path that any user may connect to), which the probe
// tries to reach.
class UnixListener {
 public:
  explicit UnixListener(bool abstract);
  ~UnixListener();
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;
  const std::string& name() const { return name_; }

 private:
  bool abstract_;
  std::string name_;
  int fd_ = -1;
};

// The case's folder, in `parent`, owned by `user` (but for the file of mode 0 and a file
// of mode 0600, which stay the runner's), so that only the sandbox can refuse what the
// case tries in it. Run as the runner (root), whose lookup takes another identity, the
// folder is one that every user can read.
std::string MakeFolder(const std::string& parent, const User* user);

// What a fault could change in a folder without writing a byte, and what it holds, entry
// by entry, sorted: the name, the type and mode, the owner, the size, the times of the
// last change of contents and of state (the second moves with every change of mode,
// owner, extended attribute or attribute flag), the extended attributes with their
// values, the attribute flags, and a file's contents.
std::string FolderState(const std::string& path);

// A session keyring of the case's own, holding a key that the probe must not reach.
void JoinKeyringWithSecret();
// What a fault inside the program could change in its parent, a process of the same
// user outside it: the parent's limits, priorities, processors and scheduling, and the
// signals it received (the probe's are SIGURG), which CountSignal counts as their handler.
void CountSignal(int);
std::string ProcessState();

// A SysV shared-memory segment, a SysV message queue and a POSIX message queue of the
// case's user (mode 0600), which the probe tries to reach; the runner checks afterwards
// that they are as they were, and removes them.
struct Ipc {
  int segment = -1;
  int queue = -1;
  std::string posix_queue;

  Ipc(const User* user, const std::string& name);
  ~Ipc();
  Ipc(const Ipc&) = delete;
  Ipc& operator=(const Ipc&) = delete;

  // "" when all three are as they were made.
  std::string Changes() const;
};

}  // namespace e2e

#endif  // TRELVAN_TESTS_E2E_PROBE_TARGETS_H_
