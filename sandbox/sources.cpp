#include "sandbox/sources.h"

#include <cstdint>
#include <cstring>

#include "sandbox/bytes.h"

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
  std::size_t length;
  unsigned needs;
};

template <std::size_t N>
constexpr Known Source(const char (&name)[N], unsigned needs) {
  return {name, N - 1, needs};
}

// The sources whose needs are known, from what Debian's modules do in a lookup of hosts:
// files and dns are the C library's own; myhostname asks the kernel over netlink; the
// others ask a service of the machine over a unix socket (avahi-daemon, systemd-resolved,
// systemd-machined through the system bus, sssd, winbindd, nslcd), and the older ldap
// module, which shares ldap's name, talks to the directory's servers itself.
constexpr Known kKnown[] = {
    Source("files", kBuiltIn),
    Source("dns", kBuiltIn),
    Source("myhostname", 0),
    Source("mdns", kUnixSocket),
    Source("mdns4", kUnixSocket),
    Source("mdns6", kUnixSocket),
    Source("mdns_minimal", kUnixSocket),
    Source("mdns4_minimal", kUnixSocket),
    Source("mdns6_minimal", kUnixSocket),
    Source("resolve", kUnixSocket),
    Source("mymachines", kUnixSocket),
    Source("sss", kUnixSocket),
    Source("wins", kUnixSocket),
    Source("ldap", kUnixSocket | kOtherTcpPort),
};

unsigned NeedsOf(const char* name, std::size_t length) {
  for (const Known& known : kKnown) {
    if (known.length == length && bytes::Same(known.name, name, length)) return known.needs;
  }
  return kUnixSocket | kOtherTcpPort | kAnyFile;
}

// The sources of a service list, "( <source> ( "[" "!"? (<status> "=" <action>)+ "]" )? )*",
// as the C library takes them: a list it refuses (an unknown status or action, a bracket
// left open) is not understood.
void ParseServices(const char* p, const char* end, HostsLine* out) {
  // Only the sources counted are ever read: the rest of the array is left as it is.
  HostsLine& line = *out;
  line.understood = false;
  line.count = 0;
  const auto skip_spaces = [&p, end] {
    while (p < end && IsSpace(*p)) ++p;
  };
  // A word ends at a blank or at `stop`, or, with `stop_too`, at that as well.
  const auto word = [&p, end](char stop, char stop_too) {
    const char* start = p;
    while (p < end && !IsSpace(*p) && *p != stop && *p != stop_too) ++p;
    return static_cast<std::size_t>(p - start);
  };
  for (;;) {
    skip_spaces();
    const char* name = p;
    const std::size_t length = word('[', '[');
    if (length == 0) break;  // the end, or a bracket without a source: the rest is ignored
    if (line.count == kMostSources) {
      line.count = 0;
      return;
    }
    line.sources[line.count++] = {name, length, NeedsOf(name, length)};
    skip_spaces();
    if (p == end || *p != '[') continue;
    ++p;
    skip_spaces();
    do {
      if (p < end && *p == '!') ++p;
      const char* status = p;
      const std::size_t status_length = word('=', ']');
      if (!SameIgnoringCase(status, status_length, "SUCCESS") &&
          !SameIgnoringCase(status, status_length, "UNAVAIL") &&
          !SameIgnoringCase(status, status_length, "NOTFOUND") &&
          !SameIgnoringCase(status, status_length, "TRYAGAIN")) {
        line.count = 0;
        return;
      }
      skip_spaces();
      if (p == end || *p != '=') {
        line.count = 0;
        return;
      }
      ++p;
      skip_spaces();
      const char* action = p;
      const std::size_t action_length = word('=', ']');
      if (!SameIgnoringCase(action, action_length, "RETURN") &&
          !SameIgnoringCase(action, action_length, "CONTINUE") &&
          !SameIgnoringCase(action, action_length, "MERGE")) {
        line.count = 0;
        return;
      }
      skip_spaces();
    } while (p < end && *p != ']');
    if (p == end) {
      line.count = 0;
      return;
    }
    ++p;
  }
  line.understood = true;
}

}  // namespace

void ParseHostsLine(const char* text, std::size_t length, HostsLine* line) {
  static constexpr char kDefault[] = "dns [!UNAVAIL=return] files";
  const char* services = kDefault;
  const char* services_end = kDefault + sizeof kDefault - 1;
  const char* const text_end = text == nullptr ? nullptr : text + length;
  // Line by line, as the C library reads them: leading blanks skipped, then the database
  // name up to a blank or a colon; only a line whose name is "hosts" is read further (the
  // others, mostly comments, are passed over a word at a time).
  for (const char* p = text; p != nullptr && p < text_end;) {
    while (p < text_end && IsSpace(*p)) ++p;  // a newline too: a blank line is no line
    if (text_end - p > 5 && p[0] == 'h' && bytes::Same(p, "hosts", 5) &&
        (IsSpace(p[5]) || p[5] == ':')) {
      // The C library's line holds its newline, a space to its parser; a NUL ends it.
      const char* newline = bytes::Find(p, text_end, '\n');
      const char* next = newline == nullptr ? text_end : newline + 1;
      const char* nul = bytes::Find(p, next, '\0');
      const char* end = nul != nullptr ? nul : next;
      const char* q = p + 5;
      // A database name with nothing after it, not even the newline, is a syntax error.
      if (q < end) {
        while (q < end && (IsSpace(*q) || *q == ':')) ++q;
        services = q;
        services_end = end;
      }
      p = next;
      continue;
    }
    p = bytes::AfterNewline(p, text_end);
  }
  ParseServices(services, services_end, line);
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
  if (size < kHeader || !bytes::Same(cache, kMagic, sizeof kMagic - 1)) return nullptr;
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
    if (!bytes::Same(cache + key, file, file_length + 1)) continue;
    // The path, if it ends within the file.
    if (bytes::Find(cache + value, cache + size, '\0') != nullptr) return cache + value;
  }
  return nullptr;
}

}  // namespace trelvan::sandbox
