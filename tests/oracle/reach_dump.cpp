// Prints what the sandbox decides from /etc/nsswitch.conf and the environment, for the
// oracle (oracle.py) to hold against what the C library asks: the hosts line as
// ParseHostsLine reads it, each source with its needs, and the four flags of
// DecideReach for the process's environment, without a user id 0, one a line:
//   understood yes|no
//   source NAME NEED...   NEED built-in, unix-socket, other-tcp-port, any-file or none;
//                         NAME with its bytes outside '!'..'~' as \xNN
//   restrict_reads yes|no
//   unix_sockets yes|no
//   other_tcp_ports yes|no
//   netlink yes|no
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "sandbox/environment.h"
#include "sandbox/reach.h"
#include "sandbox/sources.h"

extern char** environ;

namespace {

using trelvan::sandbox::HostsLine;
using trelvan::sandbox::Reach;
using trelvan::sandbox::Source;

const char* YesNo(bool value) { return value ? "yes" : "no"; }

void PrintSource(const Source& source) {
  std::string name;
  for (std::size_t i = 0; i < source.length; ++i) {
    const unsigned char c = static_cast<unsigned char>(source.name[i]);
    char escaped[8];
    if (c > ' ' && c <= '~' && c != '\\') {
      name += static_cast<char>(c);
    } else {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      name += escaped;
    }
  }
  std::string needs;
  if ((source.needs & trelvan::sandbox::kBuiltIn) != 0) needs += " built-in";
  if ((source.needs & trelvan::sandbox::kUnixSocket) != 0) needs += " unix-socket";
  if ((source.needs & trelvan::sandbox::kOtherTcpPort) != 0) needs += " other-tcp-port";
  if ((source.needs & trelvan::sandbox::kAnyFile) != 0) needs += " any-file";
  if (needs.empty()) needs = " none";
  std::printf("source %s%s\n", name.c_str(), needs.c_str());
}

}  // namespace

int main() {
  // The whole file, of any length: the text the parser is given, a null one where it
  // cannot be opened (as the C library passes over a missing file). One that opens but
  // cannot be read (a folder) is no text at all: the decision then takes no line either.
  std::string text;
  const int fd = open("/etc/nsswitch.conf", O_RDONLY | O_CLOEXEC);
  ssize_t got = 0;
  if (fd >= 0) {
    char buffer[65536];
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
  }
  static HostsLine line;
  if (got == 0) {
    trelvan::sandbox::ParseHostsLine(fd >= 0 ? text.data() : nullptr, text.size(), &line);
  }
  std::printf("understood %s\n", YesNo(line.understood));
  for (std::size_t i = 0; line.understood && i < line.count; ++i) PrintSource(line.sources[i]);

  const Reach& reach =
      trelvan::sandbox::DecideReach(trelvan::sandbox::ReadVariables(environ), false);
  std::printf("restrict_reads %s\nunix_sockets %s\nother_tcp_ports %s\nnetlink %s\n",
              YesNo(reach.restrict_reads), YesNo(reach.unix_sockets), YesNo(reach.other_tcp_ports),
              YesNo(reach.netlink));
  return std::fflush(stdout) == 0 ? 0 : 1;
}
