// The front end's platform on Windows: the COM runtime, a small stand-in for the
// application framework's start-up, and the C runtime's multibyte substring search over
// the ANSI code page.
#include <mbctype.h>
#include <mbstring.h>
#include <objbase.h>
#include <windows.h>

#include <clocale>

#include "cli/platform.h"

namespace trelvan::platform {
namespace {

// The process-wide application object. It is constructed, with no name, before the entry
// runs and destroyed at exit; the framework's start-up fills it in with what the process
// was started with, and fails when it has no module to run.
class Application {
 public:
  explicit Application(const char* name = nullptr) : name_(name) {}

  bool Start(HINSTANCE instance, HINSTANCE previous, const char* command_line, int show) {
    if (instance == nullptr) return false;
    instance_ = instance;
    previous_ = previous;
    command_line_ = command_line;
    show_ = show;
    return true;
  }

 private:
  const char* name_;
  HINSTANCE instance_ = nullptr;
  HINSTANCE previous_ = nullptr;
  const char* command_line_ = nullptr;
  int show_ = 0;
};

Application application;

}  // namespace

void StartComponentRuntime() { CoInitialize(nullptr); }

void StopComponentRuntime() { CoUninitialize(); }

bool StartFramework() {
  return application.Start(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), 0);
}

// A write to a closed pipe fails with an error on Windows; no signal ends the process.
void TreatBrokenPipeAsWriteError() {}

bool BeginsWith(const char* text, const char* prefix) {
  std::setlocale(LC_CTYPE, "");
  _setmbcp(_MB_CP_ANSI);
  const auto* haystack = reinterpret_cast<const unsigned char*>(text);
  return _mbsstr(haystack, reinterpret_cast<const unsigned char*>(prefix)) == haystack;
}

}  // namespace trelvan::platform
