// Byte and string helpers for the sandbox's decisions, written out rather than taken from
// the C library: each of its string functions would be one more symbol for the loader to
// bind at every start. (memcpy and strlen, which the program binds anyway, are used as
// they are.)
#ifndef TRELVAN_SANDBOX_BYTES_H_
#define TRELVAN_SANDBOX_BYTES_H_

#include <cstddef>
#include <cstdint>

namespace trelvan::sandbox::bytes {

inline bool Same(const char* a, const char* b, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The first `c` in [p, end), or nullptr.
inline const char* Find(const char* p, const char* end, char c) {
  for (; p < end; ++p) {
    if (*p == c) return p;
  }
  return nullptr;
}

// Past the first newline in [p, end), or `end`: eight bytes at a time while they hold
// none (a byte of x is 0 where the word's byte is a newline; the test below sees any 0
// byte of x without looking at each).
inline const char* AfterNewline(const char* p, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t word;
    __builtin_memcpy(&word, p, sizeof word);
    const std::uint64_t x = word ^ (kOnes * '\n');
    const std::uint64_t zeros = (x - kOnes) & ~x & kHighs;
    // The lowest flag in memory order is exact (a false one can only follow a true one).
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (zeros != 0) return p + __builtin_ctzll(zeros) / 8 + 1;
#else
    if (zeros != 0) return p + __builtin_clzll(zeros) / 8 + 1;
#endif
    p += 8;
  }
  const char* newline = Find(p, end, '\n');
  return newline == nullptr ? end : newline + 1;
}

// The first `c` of the terminated `text`, or its end.
inline const char* FindOrEnd(const char* text, char c) {
  while (*text != '\0' && *text != c) ++text;
  return text;
}

inline bool StartsWith(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++prefix, ++text) {
    if (*text != *prefix) return false;
  }
  return true;
}

}  // namespace trelvan::sandbox::bytes

#endif  // TRELVAN_SANDBOX_BYTES_H_
