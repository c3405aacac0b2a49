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
  std::size_t length;
  unsigned needs;
  const char* folder;
  const DaemonSocket* sockets;
  std::size_t socket_count;
};

template <std::size_t N>
constexpr Known Source(const char (&name)[N], unsigned needs, const char* folder = nullptr) {
  return {name, N - 1, needs, folder, nullptr, 0};
}

template <std::size_t N, std::size_t M>
constexpr Known Source(const char (&name)[N], unsigned needs, const DaemonSocket (&sockets)[M],
                       const char* folder = nullptr) {
  return {name, N - 1, needs, folder, sockets, M};
}

// The daemons' sockets, where Debian's modules connect to them. A path under /var/run
// and its twin under /run are the same socket wherever /var/run is the link to /run that
// it is on every current system; where the modules' builds name either, both are listed.
// avahi-daemon's, for nss-mdns:
constexpr DaemonSocket kAvahi[] = {{"/var/run/avahi-daemon/socket", false},
                                   {"/run/avahi-daemon/socket", false}};
// systemd-resolved's varlink socket, for nss-resolve:
constexpr DaemonSocket kResolved[] = {{"/run/systemd/resolve/io.systemd.Resolve", false}};
// The system bus, where nss-mymachines asks systemd-machined (sd-bus's own default; the
// environment may name another bus, environment.h):
constexpr DaemonSocket kSystemBus[] = {{"/run/dbus/system_bus_socket", false}};
// sssd's pipes (nss, and the others its clients use):
constexpr DaemonSocket kSssd[] = {{"/var/lib/sss/pipes", true}};
// winbindd's pipe folder, for nss-wins through libwbclient (which the environment may
// move, environment.h):
constexpr DaemonSocket kWinbindd[] = {{"/run/samba/winbindd", true}};

// The sources whose needs are known, from what Debian's modules do in a lookup of hosts:
// files and dns are the C library's own; myhostname asks the kernel over netlink; the
// others ask a service of the machine over a unix socket (avahi-daemon, systemd-resolved,
// systemd-machined through the system bus, sssd, winbindd, nslcd), and the older ldap
// module, which shares ldap's name, talks to the directory's servers itself. mymachines
// reads the state file machined keeps for each machine before it asks the bus. UDP to
// other ports than DNS's is left to the modules that may send it themselves: nss-mdns
// built with its own multicast queries (port 5353), which older releases made, the older
// ldap module through Kerberos (port 88), and wins, whose older builds broadcast NetBIOS
// queries (port 137).
constexpr Known kKnown[] = {
    Source("files", kBuiltIn),
    Source("dns", kBuiltIn),
    Source("myhostname", 0),
    Source("mdns", kUnixSocket | kOtherUdpPort, kAvahi),
    Source("mdns4", kUnixSocket | kOtherUdpPort, kAvahi),
    Source("mdns6", kUnixSocket | kOtherUdpPort, kAvahi),
    Source("mdns_minimal", kUnixSocket | kOtherUdpPort, kAvahi),
    Source("mdns4_minimal", kUnixSocket | kOtherUdpPort, kAvahi),
    Source("mdns6_minimal", kUnixSocket | kOtherUdpPort, kAvahi),
    Source("resolve", kUnixSocket, kResolved),
    Source("mymachines", kUnixSocket, kSystemBus, "/run/systemd/machines"),
    Source("sss", kUnixSocket, kSssd),
    Source("wins", kUnixSocket | kOtherUdpPort, kWinbindd),
    // nss-ldapd asks nslcd (/run/nslcd/socket), but the older module of the same name may
    // reach its directory through any socket its configuration names (ldapi://): unix
    // sockets by any path.
    Source("ldap", kUnixSocket | kOtherTcpPort | kOtherUdpPort),
};

Known KnownAs(const char* name, std::size_t length) {
  for (const Known& known : kKnown) {
    if (known.length == length && std::memcmp(known.name, name, length) == 0) return known;
  }
  return {name,    length,  kUnixSocket | kOtherTcpPort | kOtherUdpPort | kAnyFile,
          nullptr, nullptr, 0};
}

// The databases the C library knows (its databases.def, with the compat ones of 2.33 and
// later): a line for any of them whose list it refuses makes its whole configuration
// fail, and no source of any database is then asked.
struct Database {
  const char* name;
  std::size_t length;
};

template <std::size_t N>
constexpr Database Named(const char (&name)[N]) {
  return {name, N - 1};
}

constexpr Database kDatabases[] = {
    Named("aliases"),       Named("ethers"), Named("group"),         Named("group_compat"),
    Named("gshadow"),       Named("hosts"),  Named("initgroups"),    Named("netgroup"),
    Named("networks"),      Named("passwd"), Named("passwd_compat"), Named("protocols"),
    Named("publickey"),     Named("rpc"),    Named("services"),      Named("shadow"),
    Named("shadow_compat"),
};

bool IsDatabase(const char* name, std::size_t length) {
  for (const Database& database : kDatabases) {
    if (database.length == length && std::memcmp(database.name, name, length) == 0) return true;
  }
  return false;
}

// A service list, "( <source> ( "[" "!"? (<status> "=" <action>)+ "]" )? )*", as the C
// library takes it: false where it refuses the list (an unknown status or action, a
// bracket left open). With `line`, its sources are written there, and understood where
// they are no more than kMostSources.
bool ParseServices(const char* p, const char* end, HostsLine* line) {
  // Only the sources counted are ever read: the rest of the array is left as it is.
  if (line != nullptr) {
    line->understood = false;
    line->count = 0;
  }
  std::size_t count = 0;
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
    if (line != nullptr && count < kMostSources) {
      const Known known = KnownAs(name, length);
      line->sources[count] = {name,         length,        known.needs,
                              known.folder, known.sockets, known.socket_count};
    }
    ++count;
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
        return false;
      }
      skip_spaces();
      if (p == end || *p != '=') return false;
      ++p;
      skip_spaces();
      const char* action = p;
      const std::size_t action_length = word('=', ']');
      if (!SameIgnoringCase(action, action_length, "RETURN") &&
          !SameIgnoringCase(action, action_length, "CONTINUE") &&
          !SameIgnoringCase(action, action_length, "MERGE")) {
        return false;
      }
      skip_spaces();
    } while (p < end && *p != ']');
    if (p == end) return false;
    ++p;
  }
  if (line != nullptr && count <= kMostSources) {
    line->count = count;
    line->understood = true;
  }
  return true;
}

}  // namespace

void ParseHostsLine(const char* text, std::size_t length, HostsLine* line) {
  static constexpr char kDefault[] = "files dns";
  const char* services = kDefault;
  const char* services_end = kDefault + sizeof kDefault - 1;
  line->understood = false;
  line->count = 0;
  // The C library reads the file a line at a time, each with its newline, and stops at
  // the end of the file: what follows the last newline is no line.
  const char* end = text == nullptr ? nullptr : text + length;
  while (end != text && end[-1] != '\n') --end;
  for (const char* p = text; p != end;) {
    // `end` follows a newline: every line has its own.
    const char* const next =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))) + 1;
    // The line as the C library parses it: its newline, a blank, included; a NUL ends it.
    // Leading blanks, then the database's name up to a blank or a colon; a name with
    // nothing after it, not even the newline, is a syntax error, and the line is skipped.
    const char* q = p;
    p = next;
    while (q < next && IsSpace(*q)) ++q;
    if (q == next || *q == '#') continue;  // a blank line, or a comment: no database's
    const char* const name = q;
    while (q < next && !IsSpace(*q) && *q != ':' && *q != '\0') ++q;
    const std::size_t name_length = static_cast<std::size_t>(q - name);
    if (q == next || *q == '\0' || !IsDatabase(name, name_length)) continue;
    const char* line_end = q;
    bool bracket = false;  // a list without one the C library always takes
    for (; line_end < next && *line_end != '\0'; ++line_end) bracket = bracket || *line_end == '[';
    while (q < line_end && (IsSpace(*q) || *q == ':')) ++q;
    if (bracket && !ParseServices(q, line_end, nullptr)) return;  // the whole file fails
    // The last line for hosts counts.
    if (name_length == 5 && std::memcmp(name, "hosts", 5) == 0) {
      services = q;
      services_end = line_end;
    }
  }
  ParseServices(services, services_end, line);
}

const char* FindInLoaderCache(const char* cache, std::size_t size, const char* file,
                              std::size_t* from, bool* understood) {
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
  for (std::size_t i = *from; i < count; ++i) {
    const char* entry = cache + kHeader + kEntry * i;
    std::uint32_t key = 0;
    std::uint32_t value = 0;
    std::memcpy(&key, entry + 4, sizeof key);
    std::memcpy(&value, entry + 8, sizeof value);
    if (key >= size || size - key <= file_length || value >= size) continue;
    if (std::memcmp(cache + key, file, file_length + 1) != 0) continue;
    // The path, if it ends within the file.
    if (std::memchr(cache + value, '\0', size - value) != nullptr) {
      *from = i + 1;
      return cache + value;
    }
  }
  return nullptr;
}

}  // namespace trelvan::sandbox
