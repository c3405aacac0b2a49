#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "lookup/text.h"

namespace trelvan {
namespace {

std::string UpperCased(std::string text) {
  text::UpperCaseInPlace(text.data());
  return text;
}

// The test run starts this process in code page 1252, the ANSI code page of Western
// European Windows.
TEST(UpperCase, ConvertsTheLettersOfTheAnsiCodePageKeepingTheLength) {
  if (GetACP() != 1252) GTEST_SKIP() << "needs ANSI code page 1252, not " << GetACP();
  struct Case {
    std::string in;
    std::string out;
  };
  // clang-format off
  const Case cases[] = {
      {"Host-01.example.org", "HOST-01.EXAMPLE.ORG"},
      {"caf\xe9-\xe0\xfe", "CAF\xc9-\xc0\xde"},
      {"stra\xdf" "e", "STRA\xdf" "E"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(UpperCased(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace trelvan
