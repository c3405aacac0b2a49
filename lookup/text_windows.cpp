// Text on Windows: the kernel's string functions for the host-name buffer, and the C
// runtime's multibyte upper-casing over the process's ANSI code page.
#include <mbctype.h>
#include <mbstring.h>
#include <windows.h>

#include <clocale>

#include "lookup/text.h"

namespace trelvan::text {

int Length(const char* text) { return lstrlenA(text); }

void Copy(char* buffer, const char* text) { lstrcpyA(buffer, text); }

void UpperCaseInPlace(char* text) {
  // Both the locale and the multibyte code page: some C runtimes leave the accented
  // letters of the code page alone until the locale is set.
  std::setlocale(LC_CTYPE, "");
  _setmbcp(_MB_CP_ANSI);
  _mbsupr(reinterpret_cast<unsigned char*>(text));
}

}  // namespace trelvan::text
