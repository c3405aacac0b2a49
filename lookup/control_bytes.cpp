/*
 * Sorts bytes into control classes by value alone, then rewrites them by character set. The two
 * scans know no set, so they can report text that the escaping returns unchanged.
 */
#include "lookup/control_bytes.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace trelvan::text {
namespace {

bool IsC0OrDel(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

bool IsC1(unsigned char byte) { return byte >= 0x80 && byte <= 0x9f; }

void AppendEscaped(std::string& shown, unsigned char byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  shown += "\\x";
  // The high half comes first: 0x1b gives digits 1 and b. Being unsigned, the byte keeps both
  // indexes within 0 to 15.
  shown += kDigits[byte >> 4];
  shown += kDigits[byte & 0xf];
}

}  // namespace

bool HasControlBytes(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsC0OrDel(byte) || IsC1(byte)) return true;
  }
  return false;
}

bool HasC1Bytes(std::string_view text) {
  for (const char c : text) {
    if (IsC1(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

std::string EscapeControlBytes(const std::string& text, C1Controls c1) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (IsC0OrDel(byte) || (c1 == C1Controls::kBytes && IsC1(byte))) {
      AppendEscaped(shown, byte);
    } else if (c1 == C1Controls::kUtf8Pairs && byte == 0xc2 && i + 1 < text.size() &&
               IsC1(static_cast<unsigned char>(text[i + 1]))) {
      AppendEscaped(shown, byte);
      // Takes the second byte too, so 0xc2 0x9b becomes "\xc2\x9b"; left for the next round, it
      // would be copied raw.
      AppendEscaped(shown, static_cast<unsigned char>(text[++i]));
    } else {
      shown += text[i];
    }
  }
  return shown;
}

}  // namespace trelvan::text
