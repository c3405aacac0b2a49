#include <gtest/gtest.h>
#include <windows.h>

#include <initializer_list>
#include <string>

#include "lookup/text.h"

namespace trelvan {
namespace {

struct Case {
  std::string in;
  std::string out;
};

void ExpectUpperCased(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    std::string text = c.in;
    text::UpperCaseInPlace(text.data());
    EXPECT_EQ(text, c.out) << c.in;
  }
}

// The test run starts this process in code page 1252, the ANSI code page of Western
// European Windows.
TEST(UpperCase, ConvertsTheLettersOfTheAnsiCodePageKeepingTheLength) {
  if (GetACP() != 1252) GTEST_SKIP() << "needs ANSI code page 1252, not " << GetACP();
  // clang-format off
  ExpectUpperCased({
      {"Host-01.example.org", "HOST-01.EXAMPLE.ORG"},
      {"caf\xe9-\xe0\xfe", "CAF\xc9-\xc0\xde"},
      {"stra\xdf" "e", "STRA\xdf" "E"},
  });
  // clang-format on
}

// Code page 936 (GBK), a double-byte code page whose trail bytes can look like ASCII
// letters; the test run starts a second process in it.
TEST(UpperCase, ConvertsDoubleByteCharactersAsPairsInCodePage936) {
  if (GetACP() != 936) GTEST_SKIP() << "needs ANSI code page 936, not " << GetACP();
  // clang-format off
  ExpectUpperCased({
      {"host-01.example", "HOST-01.EXAMPLE"},
      {"a\x81\x61" "b", "A\x81\x61" "B"},  // the trail byte 0x61 is no a
      {"\xa3\xe1x", "\xa3\xc1X"},          // full-width a
  });
  // clang-format on
}

TEST(UpperCase, StopsAtALeadByteWithoutItsTrailByteInCodePage936) {
  if (GetACP() != 936) GTEST_SKIP() << "needs ANSI code page 936, not " << GetACP();
  // What lies beyond the terminating zero is not the name's and stays as it was.
  char text[] = "ab\x81\0qrs";
  text::UpperCaseInPlace(text);
  EXPECT_EQ(std::string(text, sizeof text), std::string("AB\x81\0qrs", sizeof text));
}

}  // namespace
}  // namespace trelvan
