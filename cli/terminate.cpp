// Replaces the C++ runtime's default terminate handler at link time (GCC's linker option
// --wrap, see CMakeLists.txt). The default one writes a report to standard error, where
// this tool writes nothing; an exception that no one catches ends the process abnormally
// and silently.
#include <cstdlib>

extern "C" [[noreturn]] void __wrap__ZN9__gnu_cxx27__verbose_terminate_handlerEv() { std::abort(); }
