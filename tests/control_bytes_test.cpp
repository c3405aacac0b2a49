#include "lookup/control_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace trelvan::text {
namespace {

TEST(EscapeControlBytes, C0AndDelAlwaysC1OnlyWhereTheyAreControls) {
  struct Case {
    std::string text;
    std::string in_single_bytes;  // C1 bytes are controls
    std::string in_multibyte;     // C1 bytes are parts of characters
  };
  // clang-format off
  const Case cases[] = {
      {"plain.example", "plain.example", "plain.example"},
      {"", "", ""},
      {std::string("\0", 1), "\\x00", "\\x00"},
      {"\x01", "\\x01", "\\x01"},
      {"a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd", "a\\x09b\\x0ac\\x0dd"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07", "\\x1b]0;title\\x07"},
      {"\x1b]52;c;aGk=\x1b\\", "\\x1b]52;c;aGk=\\x1b\\", "\\x1b]52;c;aGk=\\x1b\\"},
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H", "\\x1b[2J\\x1b[H"},
      {"\x1f \x7f", "\\x1f \\x7f", "\\x1f \\x7f"},
      {"\x80\x9b" "1m\x9f", "\\x80\\x9b1m\\x9f", "\x80\x9b" "1m\x9f"},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xa0\xff\x7e", "\xa0\xff\x7e", "\xa0\xff\x7e"},
      {"\\x1b", "\\x1b", "\\x1b"},
      {"%s%n", "%s%n", "%s%n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControlBytes(c.text, true), c.in_single_bytes)
        << testing::PrintToString(c.text);
    EXPECT_EQ(EscapeControlBytes(c.text, false), c.in_multibyte) << testing::PrintToString(c.text);
    const bool changes = c.in_single_bytes != c.text;
    EXPECT_EQ(HasControlBytes(c.text), changes) << testing::PrintToString(c.text);
    EXPECT_EQ(HasC1Bytes(c.text), c.in_single_bytes != c.in_multibyte)
        << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace trelvan::text
