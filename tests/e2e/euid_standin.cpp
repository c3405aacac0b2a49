// Preloaded by the end-to-end case of root started with another effective user id, as
// `setpriv --euid=N` or a service manager may start it: before main, it takes the
// effective user id that TRELVAN_STANDIN_EUID names, keeping the real and saved ids 0, so
// that root's capabilities are permitted but none effective. (A program started that way
// by exec runs in the loader's secure mode, which would not load the tests' own modules.)
// Like the other libraries of the tests, it takes nothing of the C++ runtime.
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void TakeAnotherEffectiveId() {
  const char* id = std::getenv("TRELVAN_STANDIN_EUID");
  if (id == nullptr) return;
  const auto keep = static_cast<uid_t>(-1);
  if (setresuid(keep, static_cast<uid_t>(std::atoi(id)), keep) != 0) std::abort();
}

}  // namespace
