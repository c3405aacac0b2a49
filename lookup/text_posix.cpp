#include <cctype>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "lookup/text.h"

namespace trelvan::text {

std::size_t Length(const char* text) { return std::strlen(text); }

// memcpy, which the program binds anyway, rather than strcpy, which it would bind for this
// one call.
void Copy(char* buffer, const char* text) { std::memcpy(buffer, text, std::strlen(text) + 1); }

namespace {

// Set once the front end has loaded the locale for the run; until then each call loads
// the locale the environment names now.
bool locale_loaded = false;

void SelectLocale() { std::setlocale(LC_CTYPE, ""); }

}  // namespace

void LoadLocale() {
  SelectLocale();
  locale_loaded = true;
}

// UTF-8 is told from the other multibyte sets by U+0080 in its two bytes, through
// mbrtowc, which the upper-casing binds anyway.
C1Controls C1ControlsOfLocale() {
  if (!locale_loaded) SelectLocale();
  if (MB_CUR_MAX == 1) return C1Controls::kBytes;
  std::mbstate_t state{};
  wchar_t wide = 0;
  if (std::mbrtowc(&wide, "\xc2\x80", 2, &state) == 2 && wide == 0x80) {
    return C1Controls::kUtf8Pairs;
  }
  return C1Controls::kNone;
}

void UpperCaseInPlace(char* text) {
  if (!locale_loaded) SelectLocale();

  if (MB_CUR_MAX == 1) {
    for (char* p = text; *p != '\0'; ++p) {
      *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    return;
  }

  // Character by character, so that a trail byte that looks like an ASCII letter (GBK
  // 0x81 0x61) is never taken for one.
  std::mbstate_t in_state{};
  std::size_t left = std::strlen(text);
  for (char* p = text; left > 0;) {
    wchar_t wide;
    const std::size_t size = std::mbrtowc(&wide, p, left, &in_state);
    if (size == static_cast<std::size_t>(-1) || size == static_cast<std::size_t>(-2) || size == 0) {
      return;
    }
    const std::wint_t upper = std::towupper(static_cast<std::wint_t>(wide));
    if (upper != static_cast<std::wint_t>(wide)) {
      char encoded[MB_LEN_MAX];
      std::mbstate_t out_state{};
      if (std::wcrtomb(encoded, static_cast<wchar_t>(upper), &out_state) == size) {
        std::memcpy(p, encoded, size);
      } else if (size == 1 && *p >= 'a' && *p <= 'z') {
        // An ASCII letter whose capital here is wider (i to U+0130 in Turkish locales)
        // takes its ASCII capital, so that the whole name still comes back in capitals.
        *p = static_cast<char>(*p - 'a' + 'A');
      }
    }
    p += size;
    left -= size;
  }
}

}  // namespace trelvan::text
