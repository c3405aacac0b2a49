#include "lookup/control_bytes.h"

#include <string>

namespace trelvan::text {
namespace {

bool IsC0OrDel(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

bool IsC1(unsigned char byte) { return byte >= 0x80 && byte <= 0x9f; }

}  // namespace

bool HasControlBytes(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsC0OrDel(byte) || IsC1(byte)) return true;
  }
  return false;
}

bool HasC1Bytes(const std::string& text) {
  for (const char c : text) {
    if (IsC1(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

std::string EscapeControlBytes(const std::string& text, bool c1_are_controls) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsC0OrDel(byte) || (c1_are_controls && IsC1(byte))) {
      shown += "\\x";
      shown += kDigits[byte >> 4];
      shown += kDigits[byte & 0xf];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace trelvan::text
