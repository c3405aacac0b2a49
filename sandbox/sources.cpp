#include "sandbox/sources.h"

#include <cstdint>
#include <cstring>

namespace trelvan::sandbox {
namespace {

// The C library reads the file with the C locale's classification.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool SameIgnoringCase(const char* text, std::size_t length, const char* word) {
  if (std::strlen(word) != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return true;
}

struct Known {
  const char* name;
  unsigned needs;
};

// The sources whose needs are known, from what Debian's modules do in a lookup of hosts:
// files and dns are the C library's own; myhostname asks the kernel over netlink; the
// others ask a service of the machine over a unix socket (avahi-daemon, systemd-resolved,
// systemd-machined through the system bus, sssd, winbindd, nslcd), and the older ldap
// module, which shares ldap's name, talks to the directory's servers itself.
constexpr Known kKnown[] = {
    {"files", kBuiltIn},
    {"dns", kBuiltIn},
    {"myhostname", 0},
    {"mdns", kUnixSocket},
    {"mdns4", kUnixSocket},
    {"mdns6", kUnixSocket},
    {"mdns_minimal", kUnixSocket},
    {"mdns4_minimal", kUnixSocket},
    {"mdns6_minimal", kUnixSocket},
    {"resolve", kUnixSocket},
    {"mymachines", kUnixSocket},
    {"sss", kUnixSocket},
    {"wins", kUnixSocket},
    {"ldap", kUnixSocket | kOtherTcpPort},
};

unsigned NeedsOf(const char* name, std::size_t length) {
  for (const Known& known : kKnown) {
    if (std::strlen(known.name) == length && std::memcmp(known.name, name, length) == 0) {
      return known.needs;
    }
  }
  return kUnixSocket | kOtherTcpPort | kAnyFile;
}

// The sources of a service list, "( <source> ( "[" "!"? (<status> "=" <action>)+ "]" )? )*",
// as the C library takes them: a list it refuses (an unknown status or action, a bracket
// left open) is not understood.
HostsLine ParseServices(const char* p, const char* end) {
  HostsLine line{};
  const auto skip_spaces = [&p, end] {
    while (p < end && IsSpace(*p)) ++p;
  };
  const auto word = [&p, end](const char* stops) {
    const char* start = p;
    while (p < end && !IsSpace(*p) && std::strchr(stops, *p) == nullptr) ++p;
    return static_cast<std::size_t>(p - start);
  };
  for (;;) {
    skip_spaces();
    const char* name = p;
    const std::size_t length = word("[");
    if (length == 0) break;  // the end, or a bracket without a source: the rest is ignored
    if (line.count == kMostSources) return HostsLine{};
    line.sources[line.count++] = {name, length, NeedsOf(name, length)};
    skip_spaces();
    if (p == end || *p != '[') continue;
    ++p;
    skip_spaces();
    do {
      if (p < end && *p == '!') ++p;
      const char* status = p;
      const std::size_t status_length = word("=]");
      if (!SameIgnoringCase(status, status_length, "SUCCESS") &&
          !SameIgnoringCase(status, status_length, "UNAVAIL") &&
          !SameIgnoringCase(status, status_length, "NOTFOUND") &&
          !SameIgnoringCase(status, status_length, "TRYAGAIN")) {
        return HostsLine{};
      }
      skip_spaces();
      if (p == end || *p != '=') return HostsLine{};
      ++p;
      skip_spaces();
      const char* action = p;
      const std::size_t action_length = word("=]");
      if (!SameIgnoringCase(action, action_length, "RETURN") &&
          !SameIgnoringCase(action, action_length, "CONTINUE") &&
          !SameIgnoringCase(action, action_length, "MERGE")) {
        return HostsLine{};
      }
      skip_spaces();
    } while (p < end && *p != ']');
    if (p == end) return HostsLine{};
    ++p;
  }
  line.understood = true;
  return line;
}

}  // namespace

HostsLine ParseHostsLine(const char* text, std::size_t length) {
  static constexpr char kDefault[] = "dns [!UNAVAIL=return] files";
  const char* services = kDefault;
  const char* services_end = kDefault + sizeof kDefault - 1;
  const char* const text_end = text == nullptr ? nullptr : text + length;
  for (const char* line = text; line != nullptr && line < text_end;) {
    const char* newline = static_cast<const char*>(
        std::memchr(line, '\n', static_cast<std::size_t>(text_end - line)));
    const char* next = newline == nullptr ? text_end : newline + 1;
    // The C library's line holds its newline, a space to its parser; a NUL ends it.
    const char* nul =
        static_cast<const char*>(std::memchr(line, '\0', static_cast<std::size_t>(next - line)));
    const char* end = nul != nullptr ? nul : next;
    const char* p = line;
    while (p < end && IsSpace(*p)) ++p;
    const char* name = p;
    while (p < end && !IsSpace(*p) && *p != ':') ++p;
    // A database name with nothing after it, not even the newline, is a syntax error.
    if (p < end && p - name == 5 && std::memcmp(name, "hosts", 5) == 0) {
      while (p < end && (IsSpace(*p) || *p == ':')) ++p;
      services = p;
      services_end = end;
    }
    line = next;
  }
  return ParseServices(services, services_end);
}

const char* FindInLoaderCache(const char* cache, std::size_t size, const char* file,
                              bool* understood) {
  // The format of glibc 2.32 and later, alone in the file: a header, then entries of a
  // flags word, the offsets of the name and the path, and eight bytes of hardware
  // capabilities; the offsets count from the file's start.
  static constexpr char kMagic[] = "glibc-ld.so.cache1.1";
  constexpr std::size_t kHeader = 48;
  constexpr std::size_t kEntry = 24;
  *understood = false;
  if (size < kHeader || std::memcmp(cache, kMagic, sizeof kMagic - 1) != 0) return nullptr;
  std::uint32_t count = 0;
  std::memcpy(&count, cache + 20, sizeof count);
  if (count > (size - kHeader) / kEntry) return nullptr;
  *understood = true;
  const std::size_t file_length = std::strlen(file);
  for (std::uint32_t i = 0; i < count; ++i) {
    const char* entry = cache + kHeader + kEntry * i;
    std::uint32_t key = 0;
    std::uint32_t value = 0;
    std::memcpy(&key, entry + 4, sizeof key);
    std::memcpy(&value, entry + 8, sizeof value);
    if (key >= size || size - key <= file_length || value >= size) continue;
    if (std::memcmp(cache + key, file, file_length + 1) != 0) continue;
    // The path, if it ends within the file.
    if (std::memchr(cache + value, '\0', size - value) != nullptr) return cache + value;
  }
  return nullptr;
}

}  // namespace trelvan::sandbox
