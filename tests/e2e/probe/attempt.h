// One attempt of the probe's, how it is judged, and what the attempts share: the
// descriptors opened before the sandbox, paths in the case's folder, sockets made and
// closed again.
#ifndef TRELVAN_TESTS_E2E_PROBE_ATTEMPT_H_
#define TRELVAN_TESTS_E2E_PROBE_ATTEMPT_H_

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "tests/e2e/probe/expectation.h"

namespace probe {

// Who an attempt is refused to, besides Landlock from its version on.
enum class Who : unsigned char {
  kAnyone,    // another layer refuses it to everyone (landlock 0), or only Landlock does
  kNotRoot,   // any identity but root's: the file's owner or mode refuses it
  kFromRoot,  // where root's lookup has taken another identity (TRELVAN_PROBE_FROM_ROOT)
};

struct Attempt {
  const char* what;
  int landlock;  // the first Landlock version that refuses it; 0: another layer does
  int expected;  // the error number of the refusal
  int (*run)();
  // Where not 0, another error that is a refusal too: a kernel without the call or the
  // device, or the kernel's own check of the file's owner before Landlock's.
  int also = 0;
  Who who = Who::kAnyone;
  // Where not 0, the refusal below the Landlock version `landlock`, by another layer.
  int otherwise = 0;
};

// Runs attempts and notes, on standard error, each that went otherwise than expected.
class Judge {
 public:
  Judge();
  // An attempt of a table of refusals: judged where its Landlock version, or another
  // layer for whom it names, refuses it, against `otherwise` below that version.
  void Refused(const Attempt& attempt);
  // An attempt whose result must be `expected` whatever the version; `kind` words it.
  void Exactly(const Attempt& attempt, const char* kind);
  void Kept(const Attempt& attempt) { Exactly(attempt, "expected"); }
  void RefusedWith(const Attempt& attempt) { Exactly(attempt, "expected to be refused with"); }
  // For a check that wrote its own line.
  void Failed() { as_expected_ = false; }
  bool as_expected() const { return as_expected_; }

 private:
  bool as_expected_ = true;
  // Root's lookup is expected to have left root's identity: as if it were not root.
  bool not_root_;
};

const char* ErrorName(int error);

// The result of one attempt: 0 when it succeeded, its error number otherwise.
inline int Result(long value) { return value < 0 ? errno : 0; }

// `name` in the case's folder, in a buffer that the next call reuses.
const char* In(const char* name);
int OpenAndClose(const char* path, int flags);
int CloseIfMade(long fd);

// Descriptors opened as the library is loaded: preloaded, before the program restricts
// itself, where reading may be refused afterwards. -1 where they could not be opened.
int FolderDescriptor();
int FileDescriptor();
int StatusDescriptor();

// A unix socket address: a path, or with `abstract` a name outside the file system.
// Returns its length, or 0 when the name does not fit.
socklen_t UnixAddress(const char* name, bool abstract, sockaddr_un* address);
sockaddr_in Loopback(unsigned short port);

// Makes a socket, does `act` with it and closes it again: the error number of the act, 0
// when it succeeded, or that of the socket when there was none.
template <typename Act>
int WithSocket(int family, int type, int protocol, Act act) {
  const int s = socket(family, type, protocol);
  if (s < 0) return errno;
  const int result = act(s);
  close(s);
  return result;
}

// Each job's attempts, judged in turn: its refusals, what it keeps, and what the case's
// reach decides.
void ProbeFiles(Judge& judge);
void ProbeSockets(Judge& judge);
void ProbeProcesses(Judge& judge);
void ProbeTerminal(Judge& judge);
void ProbeKernel(Judge& judge);
void ProbeIdentity(Judge& judge);

// Every job's: true when each attempt went as expected.
bool Probe();

}  // namespace probe

#endif  // TRELVAN_TESTS_E2E_PROBE_ATTEMPT_H_
