// How text that came from outside (a host name, the argument) is shown on a terminal: its
// control characters as "\xHH", two lower-case hexadecimal digits a byte, so that none of
// them acts on the terminal (sets its title or clipboard, moves the cursor, clears the
// screen).
//
// The control characters are C0 (the bytes 0x00 to 0x1f) and DEL (0x7f) in every
// character set, and C1: in a character set of single bytes the bytes 0x80 to 0x9f, which
// a terminal may take for controls; in UTF-8 the characters U+0080 to U+009F, written
// 0xc2 0x80 to 0xc2 0x9f, whose second bytes are no controls by themselves; in the other
// multibyte sets (GBK) none, since those bytes are parts of characters there. A backslash
// is shown as itself. output_posix.cpp decides where this applies (doc/output.md).
#ifndef TRELVAN_LOOKUP_CONTROL_BYTES_H_
#define TRELVAN_LOOKUP_CONTROL_BYTES_H_

#include <string>
#include <string_view>

namespace trelvan::text {

// How the C1 controls are written in a character set.
enum class C1Controls {
  kBytes,      // single bytes, 0x80 to 0x9f
  kUtf8Pairs,  // 0xc2 followed by 0x80 to 0x9f
  kNone,       // another multibyte set
};

// Whether `text` holds a byte that EscapeControlBytes may change: C0, DEL or 0x80 to 0x9f.
bool HasControlBytes(const std::string& text);

// Whether `text` holds a byte of 0x80 to 0x9f.
bool HasC1Bytes(std::string_view text);

// `text` with each control character (C0, DEL, and C1 as `c1` writes them) as "\xHH" a
// byte.
std::string EscapeControlBytes(const std::string& text, C1Controls c1);

}  // namespace trelvan::text

#endif  // TRELVAN_LOOKUP_CONTROL_BYTES_H_
