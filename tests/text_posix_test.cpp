#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "lookup/text.h"

namespace trelvan {
namespace {

// The locales beyond C and C.UTF-8 are built for the tests into a private folder, which
// CTest names in TRELVAN_TEST_LOCPATH; nothing outside the build tree is touched.
class UpperCaseTest : public testing::Test {
 protected:
  void TearDown() override {
    unsetenv("LC_ALL");
    unsetenv("LOCPATH");
    std::setlocale(LC_CTYPE, "C");
  }

  // Selects a locale the way a user's environment would. False when it is not installed.
  static bool UseLocale(const char* name) {
    if (const char* dir = std::getenv("TRELVAN_TEST_LOCPATH")) setenv("LOCPATH", dir, 1);
    setenv("LC_ALL", name, 1);
    const bool loaded = std::setlocale(LC_CTYPE, "") != nullptr;
    std::setlocale(LC_CTYPE, "C");
    return loaded;
  }

  static std::string UpperCased(std::string text) {
    text::UpperCaseInPlace(text.data());
    return text;
  }
};

struct Case {
  const char* locale;
  std::string in;
  std::string out;
};

TEST_F(UpperCaseTest, ConvertsInTheLocalesCharacterSetKeepingTheLength) {
  // clang-format off
  const Case cases[] = {
      // Only a to z in the C locale; digits, dots and hyphens stay everywhere.
      {"C", "Host-01.example.org", "HOST-01.EXAMPLE.ORG"},
      {"C", "caf\xe9.z\xc3\xa9", "CAF\xe9.Z\xc3\xa9"},
      {"POSIX", "abc", "ABC"},
      // Latin-1: every lower-case letter of the character set, not only a to z.
      {"fr_FR.ISO-8859-1", "caf\xe9-\xe0\xfe", "CAF\xc9-\xc0\xde"},
      {"fr_FR.ISO-8859-1", "stra\xdf" "e\xff", "STRA\xdf" "E\xff"},  // no capital of its own
      // UTF-8: a character is replaced only by an upper-case form of the same size.
      {"C.UTF-8", "caf\xc3\xa9.\xce\xb1\xce\xb2", "CAF\xc3\x89.\xce\x91\xce\x92"},
      {"C.UTF-8", "\xc5\xbf\xc4\xb1x", "\xc5\xbf\xc4\xb1X"},  // long s and dotless i: S, I
      {"C.UTF-8", "\xe2\xb1\xa5x", "\xe2\xb1\xa5X"},  // U+2C65 has a two-byte capital
      // An invalid or incomplete sequence ends the conversion there.
      {"C.UTF-8", "ab\xff" "cd", "AB\xff" "cd"},
      {"C.UTF-8", "ab\xc3", "AB\xc3"},
      {"C.UTF-8", "ab\xc3" "cd", "AB\xc3" "cd"},
      // Turkish: the capital of i is the two-byte U+0130 in UTF-8, so i takes the ASCII
      // capital there; the single-byte ISO-8859-9 has its own capital of i.
      {"tr_TR.UTF-8", "mixed.win.internal", "MIXED.WIN.INTERNAL"},
      {"tr_TR.UTF-8", "\xc4\xb1\xc3\xa7i", "\xc4\xb1\xc3\x87I"},  // dotless i stays
      {"tr_TR.ISO-8859-9", "mixed.win", "M\xddXED.W\xddN"},
      // GBK: a trail byte that looks like an ASCII letter belongs to its character.
      {"zh_CN.GBK", "a\x81\x61" "b", "A\x81\x61" "B"},
      {"zh_CN.GBK", "\xa3\xe1\xa6\xc1x", "\xa3\xc1\xa6\xa1X"},  // full-width a, alpha
      {"zh_CN.GBK", "ab\x81", "AB\x81"},
      {"zh_CN.GBK", "ab\xff" "cd", "AB\xff" "cd"},
  };
  // clang-format on
  for (const Case& c : cases) {
    if (!UseLocale(c.locale)) {
      ADD_FAILURE() << "locale " << c.locale << " is not available";
      continue;
    }
    EXPECT_EQ(UpperCased(c.in), c.out) << "in " << c.locale << ": " << c.in;
  }
}

TEST_F(UpperCaseTest, FallsBackToTheCLocaleWhenTheEnvironmentNamesNoInstalledOne) {
  setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
  EXPECT_EQ(UpperCased("ab\xc3\xa9"), "AB\xc3\xa9");
}

}  // namespace
}  // namespace trelvan
