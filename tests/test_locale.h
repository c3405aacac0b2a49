// Puts the tests that upper-case in the C locale, whatever the environment they run in.
#ifndef TRELVAN_TESTS_TEST_LOCALE_H_
#define TRELVAN_TESTS_TEST_LOCALE_H_

#include <cstdlib>

namespace trelvan::testing_locale {

// On POSIX systems the upper-casing takes its locale from LC_ALL; on Windows it takes the
// process's ANSI code page, which the test run chooses when it starts the process.
inline void UseCLocale() {
#ifndef _WIN32
  setenv("LC_ALL", "C", 1);
#endif
}

}  // namespace trelvan::testing_locale

#endif  // TRELVAN_TESTS_TEST_LOCALE_H_
