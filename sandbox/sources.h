// What the lookup's name-service sources need of the machine, read before the sandbox from
// the hosts line of /etc/nsswitch.conf and the loader's cache (sandbox_linux.cpp), so that
// the sandbox can take away what no configured source needs: reading files outside the
// system's folders, unix sockets (or those but its daemons'), TCP connections and UDP to
// ports other than DNS's.
//
// Pure functions over text and bytes: they read no file themselves, and the unit tests
// give them tables.
#ifndef TRELVAN_SANDBOX_SOURCES_H_
#define TRELVAN_SANDBOX_SOURCES_H_

#include <cstddef>

namespace trelvan::sandbox {

// What a source needs beyond reading the system's files and DNS over UDP and TCP port 53.
enum Need : unsigned {
  kBuiltIn = 1U << 0,       // in the C library itself (files, dns): no module to load
  kUnixSocket = 1U << 1,    // talks to a service over a unix socket (avahi, resolved, sssd)
  kOtherTcpPort = 1U << 2,  // connects over TCP to other ports (the older ldap module)
  kAnyFile = 1U << 3,       // not a source this program knows: it may read anything
  kOtherUdpPort = 1U << 4,  // sends or binds UDP on other ports (multicast DNS's 5353, ...)
};

// A unix socket a source's daemon listens on, as its module names it: the socket itself,
// or with `folder` every socket beneath that folder (a daemon that keeps its sockets
// there, or makes them anew).
struct DaemonSocket {
  const char* path;
  bool folder;
};

// The most sources a hosts line may name for the decision to be taken; a longer line is
// taken as unknown.
constexpr std::size_t kMostSources = 16;

struct Source {
  const char* name;  // within the text given, not terminated
  std::size_t length;
  unsigned needs;      // of Need
  const char* folder;  // a folder outside the system's that its module reads, or nullptr
  // With kUnixSocket, the sockets its module connects to; nullptr where they are not
  // known (a source this program does not know), which leaves every socket in reach.
  const DaemonSocket* sockets;
  std::size_t socket_count;
};

struct HostsLine {
  // False where the C library refuses the file (a list on any database's line with an
  // action it does not know: it then asks no source at all), or where the hosts line names
  // more than kMostSources sources: then nothing is known, and nothing more may be taken
  // away than without the decision.
  bool understood;
  std::size_t count;
  Source sources[kMostSources];
};

// The sources of the hosts line in `text`, the whole of an nsswitch.conf, parsed as the
// C library parses it: line by line up to the last newline (a last line without one is
// not read), the last line for "hosts" counting, the C library's default ("files dns")
// where there is none; `text` null for a file that could not be read for a reason the C
// library also passes over (missing, not permitted). Written into `*line`, so that no copy
// of it is made.
void ParseHostsLine(const char* text, std::size_t length, HostsLine* line);

// The path of `file` (a library's name, such as "libnss_mdns4.so.2") in the loader's
// cache `cache` (the bytes of /etc/ld.so.cache), terminated, within `cache`, searched from
// the entry `*from` on; nullptr where no further entry names it. `*from` is set past the
// entry found, so that the next call finds the next one: the cache names a library once
// for each folder it is in (a glibc-hwcaps subfolder, another architecture's folder).
// `understood` is false where the bytes are not a cache of the format this knows, which
// tells nothing.
const char* FindInLoaderCache(const char* cache, std::size_t size, const char* file,
                              std::size_t* from, bool* understood);

}  // namespace trelvan::sandbox

#endif  // TRELVAN_SANDBOX_SOURCES_H_
