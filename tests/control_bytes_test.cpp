/*
 * Runs one table of byte strings through the escaper in its three C1 modes, then checks the two
 * yes-or-no functions against answers derived from the table's own columns.
 */
#include "lookup/control_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace trelvan::text {
namespace {

TEST(EscapeControlBytes, C0AndDelAlwaysC1AsTheCharacterSetWritesThem) {
  struct Case {
    // Rows are std::string so that one can hold a NUL, where a plain literal would end early.
    std::string text;
    std::string in_single_bytes;  // C1 as the bytes 0x80 to 0x9f
    std::string in_utf8;          // C1 as 0xc2 0x80 to 0xc2 0x9f
    std::string in_gbk;           // no C1: those bytes are parts of characters
  };
  // clang-format off
  const Case cases[] = {
      {"plain.example", "plain.example", "plain.example", "plain.example"},
      {"", "", "", ""},
      {std::string("\0", 1), "\\x00", "\\x00", "\\x00"},
      {"a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd", "a\\x09b\\x0ac\\x0dd", "a\\x09b\\x0ac\\x0dd"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07", "\\x1b]0;title\\x07", "\\x1b]0;title\\x07"},
      {"\x1b]52;c;aGk=\x1b\\", "\\x1b]52;c;aGk=\\x1b\\", "\\x1b]52;c;aGk=\\x1b\\", "\\x1b]52;c;aGk=\\x1b\\"},
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H", "\\x1b[2J\\x1b[H", "\\x1b[2J\\x1b[H"},
      {"\x01\x1f \x7f", "\\x01\\x1f \\x7f", "\\x01\\x1f \\x7f", "\\x01\\x1f \\x7f"},
      {"\x80\x9b" "1m\x9f", "\\x80\\x9b1m\\x9f", "\x80\x9b" "1m\x9f", "\x80\x9b" "1m\x9f"},
      {"\xc2\x9b" "2J\xc2\x80\xc2\x9f", "\xc2\\x9b2J\xc2\\x80\xc2\\x9f", "\\xc2\\x9b2J\\xc2\\x80\\xc2\\x9f", "\xc2\x9b" "2J\xc2\x80\xc2\x9f"},
      {"caf\xc3\xa9 \xc2\xa0 \xc3\x89", "caf\xc3\xa9 \xc2\xa0 \xc3\\x89", "caf\xc3\xa9 \xc2\xa0 \xc3\x89", "caf\xc3\xa9 \xc2\xa0 \xc3\x89"},
      {"\x81\x61\xa3\xc1", "\\x81\x61\xa3\xc1", "\x81\x61\xa3\xc1", "\x81\x61\xa3\xc1"},
      {"\xc2", "\xc2", "\xc2", "\xc2"},
      {"\xa0\xff\x7e", "\xa0\xff\x7e", "\xa0\xff\x7e", "\xa0\xff\x7e"},
      {"\\x1b", "\\x1b", "\\x1b", "\\x1b"},
      {"%s%n", "%s%n", "%s%n", "%s%n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    const std::string shown = testing::PrintToString(c.text);
    EXPECT_EQ(EscapeControlBytes(c.text, C1Controls::kBytes), c.in_single_bytes) << shown;
    // Only a whole pair counts here: c2 9b is escaped as two bytes, while a lone 9b, a lone c2 and
    // the letter c3 89 pass unchanged.
    EXPECT_EQ(EscapeControlBytes(c.text, C1Controls::kUtf8Pairs), c.in_utf8) << shown;
    EXPECT_EQ(EscapeControlBytes(c.text, C1Controls::kNone), c.in_gbk) << shown;
    // The strictest mode decides: c3 89, a letter in UTF-8, still counts because its second byte
    // is in 0x80 to 0x9f.
    EXPECT_EQ(HasControlBytes(c.text), c.in_single_bytes != c.text) << shown;
    // These two columns differ only in C1 bytes, so a tab, escaped in both, gives false and 0x81
    // gives true.
    EXPECT_EQ(HasC1Bytes(c.text), c.in_single_bytes != c.in_gbk) << shown;
  }
}

}  // namespace
}  // namespace trelvan::text
