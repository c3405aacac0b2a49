// How text that came from outside (a host name, the argument) is shown on a terminal: its
// control bytes as "\xHH", two lower-case hexadecimal digits, so that none of them acts on
// the terminal (sets its title or clipboard, moves the cursor, clears the screen).
//
// The control bytes are C0 (0x00 to 0x1f) and DEL (0x7f), and C1 (0x80 to 0x9f) where
// the character set is of single bytes, in which a terminal may take them for controls;
// in UTF-8 and the other multibyte sets they are parts of characters. A backslash is
// shown as itself. output_posix.cpp decides where this applies (doc/output.md).
#ifndef TRELVAN_LOOKUP_CONTROL_BYTES_H_
#define TRELVAN_LOOKUP_CONTROL_BYTES_H_

#include <string>

namespace trelvan::text {

// Whether `text` holds a byte that EscapeControlBytes may change: C0, DEL or C1.
bool HasControlBytes(const std::string& text);

// Whether `text` holds a byte of C1 (0x80 to 0x9f).
bool HasC1Bytes(const std::string& text);

// `text` with each C0 byte and DEL, and each C1 byte where `c1_are_controls`, as "\xHH".
std::string EscapeControlBytes(const std::string& text, bool c1_are_controls);

}  // namespace trelvan::text

#endif  // TRELVAN_LOOKUP_CONTROL_BYTES_H_
