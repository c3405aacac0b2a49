// Text handling that depends on the platform's C runtime and its character set: the
// host-name buffer copy, the upper-casing of host names, and whether the character set is
// one of single bytes.
//
// text_posix.cpp takes the character set from the user's locale (LC_ALL, LC_CTYPE, LANG);
// text_windows.cpp uses the process's ANSI code page.
#ifndef TRELVAN_LOOKUP_TEXT_H_
#define TRELVAN_LOOKUP_TEXT_H_

#include <cstddef>

#include "lookup/control_bytes.h"

namespace trelvan::text {

// The length in bytes of a zero-terminated text.
std::size_t Length(const char* text);

// Copies a zero-terminated text, its terminating zero included, into `buffer`, which the
// caller has made large enough.
void Copy(char* buffer, const char* text);

// Selects the user's locale for UpperCaseInPlace and IsSingleByteCharacterSet, for the
// rest of the run. The front end calls it before the sandbox where LOCPATH names the
// locales and the run will need one (cli/locale_early.h), since the sandbox may leave
// their files out of reach (a LOCPATH that only root may read, root's lookup running as
// 65534).
void LoadLocale();

// Converts a zero-terminated text to capital letters in place, in the character set of the
// locale (selected here, when called, where LoadLocale has not been, so that runs that
// never upper-case never pay for loading it). A character becomes its upper-case form only
// where that form takes the same number of bytes; an invalid or incomplete multibyte
// sequence ends the conversion and the rest stays as it came. The length never changes.
void UpperCaseInPlace(char* text);

// How the locale's character set writes the C1 controls (lookup/control_bytes.h): as
// single bytes (the C locale, ISO 8859-1), as UTF-8 pairs, or not at all (another
// multibyte set, GBK); the locale is selected as for UpperCaseInPlace.
C1Controls C1ControlsOfLocale();

}  // namespace trelvan::text

#endif  // TRELVAN_LOOKUP_TEXT_H_
