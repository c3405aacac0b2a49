// The silent end of cli/terminate.h, at start-up: a terminate handler that only aborts,
// for C++ runtimes that the linker cannot reach into (a shared libstdc++, libc++).
#include <cstdlib>
#include <exception>

#include "cli/terminate.h"

namespace trelvan {
namespace {

[[noreturn]] void AbortSilently() noexcept { std::abort(); }

}  // namespace

void EndSilentlyOnTermination() { std::set_terminate(AbortSilently); }

}  // namespace trelvan
