// Text on Windows: the kernel's string functions for the host-name buffer, and the C
// runtime's multibyte upper-casing over the process's ANSI code page.
#include <mbctype.h>
#include <mbstring.h>
#include <windows.h>

#include <clocale>

#include "lookup/text.h"

namespace trelvan::text {

std::size_t Length(const char* text) { return static_cast<std::size_t>(lstrlenA(text)); }

void Copy(char* buffer, const char* text) { lstrcpyA(buffer, text); }

namespace {

// Set once the front end has loaded the locale for the run; until then each call loads
// the locale the environment names now.
bool locale_loaded = false;

void SelectLocale() {
  // Both the locale and the multibyte code page: some C runtimes leave the accented
  // letters of the code page alone until the locale is set.
  std::setlocale(LC_CTYPE, "");
  _setmbcp(_MB_CP_ANSI);
}

}  // namespace

void LoadLocale() {
  SelectLocale();
  locale_loaded = true;
}

// The Windows program's writer escapes nothing (output_windows.cpp): this is for the
// header's sake, a code page without lead bytes taken as one of single bytes.
C1Controls C1ControlsOfLocale() {
  if (!locale_loaded) SelectLocale();
  for (unsigned int byte = 0x80; byte <= 0xFF; ++byte) {
    if (_ismbblead(byte)) return C1Controls::kNone;
  }
  return C1Controls::kBytes;
}

void UpperCaseInPlace(char* text) {
  if (!locale_loaded) SelectLocale();

  // Character by character rather than with _mbsupr, which takes a lead byte at the very
  // end together with the terminating zero and goes on past it. Here a lead byte without
  // its trail byte ends the conversion, as an unmappable character does.
  for (auto* p = reinterpret_cast<unsigned char*>(text); *p != '\0';) {
    if (!_ismbblead(*p)) {
      *p = static_cast<unsigned char>(_mbctoupper(*p));
      ++p;
      continue;
    }
    if (p[1] == '\0') return;
    const unsigned int upper = _mbctoupper((p[0] << 8) | p[1]);
    // Only a double-byte capital keeps the length.
    if (upper > 0xFF) {
      p[0] = static_cast<unsigned char>(upper >> 8);
      p[1] = static_cast<unsigned char>(upper & 0xFF);
    }
    p += 2;
  }
}

}  // namespace trelvan::text
