// The identities a case runs with: the user it runs as, the staged copies that user can
// reach, the maps of a user namespace of its own, and the capabilities it is given (on
// the staged binary's file, or kept as an ambient one across the change of user).
#ifndef TRELVAN_TESTS_E2E_IDENTITIES_H_
#define TRELVAN_TESTS_E2E_IDENTITIES_H_

#include <sys/types.h>

#include <string>

namespace e2e {

// The user a case runs as.
struct User {
  uid_t uid;
  gid_t gid;
};

// A case run as another user, and one run as root that reads the tests' files during its
// lookup (whose lookup then runs as the overflow user), runs a copy of the binary, of the
// tests' libraries and, where it uses them, of the test locales, in a folder that any user
// can reach, wherever the build folder is. Removed with the case.
class Stage {
 public:
  // In TRELVAN_E2E_STAGE_PARENT where it is set (the test command's own folder in /tmp,
  // which it removes however a runner ended), else in /tmp.
  explicit Stage(bool with_locales);
  ~Stage();
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  const std::string& root() const { return root_; }
  std::string bin() const { return root_ + "/trelvan"; }
  std::string c_answer() const { return root_ + "/c-answer"; }
  std::string nssdir() const { return root_ + "/lib"; }
  std::string locpath() const { return root_ + "/locales"; }

 private:
  std::string root_;
};

// Gives the user namespace of `pid` the maps of `kind`: "setgroups-denied" maps root and
// the overflow ids and denies setgroups; "no-overflow-ids" maps root alone;
// "overflow-group-only" maps root and the overflow group, not the overflow user;
// "a-group-unmapped" maps root and the overflow ids and allows setgroups, so that any
// other supplementary group reads as the overflow group. Root of
// each is root outside; the overflow ids are 65534 outside too.
bool MapUserNamespace(pid_t pid, const std::string& kind);

// The binary at `path` given `capability` as a file capability, permitted and effective,
// as setcap cap_net_bind_service+ep would: the program then runs in the loader's secure
// mode, which loads modules from the system's folders alone and drops LD_LIBRARY_PATH.
bool GiveFileCapability(const std::string& path, int capability);

// `capability` kept across the change of user (with PR_SET_KEEPCAPS set before it), made
// permitted, effective and inheritable, and raised into the ambient set.
bool KeepAmbientCapability(int capability);

}  // namespace e2e

#endif  // TRELVAN_TESTS_E2E_IDENTITIES_H_
