// The usage text as a user sees it, spelt out here rather than taken from the program's
// generated header: a garbled text in the program (a misspelt line, the examples swapped,
// a placeholder left unfilled) must fail the tests. Only the version and the release
// year come from the build's configuration (TRELVAN_TEST_VERSION, TRELVAN_TEST_YEAR), and
// UsageConfigurationProblem says when those do not look like a version and a year.
#ifndef TRELVAN_TESTS_EXPECTED_USAGE_H_
#define TRELVAN_TESTS_EXPECTED_USAGE_H_

#include <regex>
#include <string>

namespace trelvan::expected {

// Without the newline that ends every output.
inline std::string UsageText() {
  return std::string("trelvan ") + TRELVAN_TEST_VERSION + ", by the trelvan developers, " +
         TRELVAN_TEST_YEAR +
         "\n"
         "trelvan [/? | IP Address | Host Name]\n"
         "\n"
         "Examples:\n"
         "\t> trelvan 127.0.0.1\n"
         "\t> trelvan localhost";
}

// Empty when the configured version is three dot-separated numbers and the year four
// digits; otherwise what is wrong.
inline std::string UsageConfigurationProblem() {
  const std::string version = TRELVAN_TEST_VERSION;
  const std::string year = TRELVAN_TEST_YEAR;
  if (!std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) {
    return "the version \"" + version + "\" is not three numbers";
  }
  if (!std::regex_match(year, std::regex("(19[7-9]|2[0-9][0-9])[0-9]"))) {
    return "the year \"" + year + "\" is not a year";
  }
  return "";
}

}  // namespace trelvan::expected

#endif  // TRELVAN_TESTS_EXPECTED_USAGE_H_
