// The silent end of cli/terminate.h, by link time: the linker sends the C++ runtime's
// calls of its default terminate handler here (--wrap, cmake/hardening.cmake).
#include "cli/terminate.h"

#include <cstdlib>

extern "C" [[noreturn]] void __wrap__ZN9__gnu_cxx27__verbose_terminate_handlerEv() { std::abort(); }

namespace trelvan {

// The linker has done it all.
void EndSilentlyOnTermination() {}

}  // namespace trelvan
