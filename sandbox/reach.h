// What the lookup may still reach once restricted (sandbox_linux.cpp): decided before the
// sandbox from the hosts line of /etc/nsswitch.conf (sources.h), whether nscd's socket
// exists, the loader's cache and the environment, so that no configured source loses
// what it reads or talks to, and nothing else is left in reach:
//   - reading: only beneath the system's folders (/etc, /usr, the /lib folders that are
//     not links into /usr, /nix/store and /gnu/store where they exist), the real folder
//     of a resolver file that is a link, each path the environment names for the
//     resolver, the character-set converters and, where a module is loaded, the loader,
//     the folder of each module found elsewhere, the folder a known module reads
//     (machined's state files for mymachines) and the targets of the locale's files
//     linked out of /usr; in /etc only the resolver's own files and the loader's cache
//     where every source is files, dns or myhostname, or where root keeps user id 0 and
//     the modules found need nothing;
//   - unix sockets: only where a source, or nscd, speaks over one; and by path, only to
//     the sockets of nscd and of the daemons the sources' modules ask (Landlock 9);
//   - TCP: connecting to port 53 alone, where no source needs another port;
//   - UDP: sending to port 53 alone, and binding only the port the kernel picks (which a
//     socket sending unbound takes), where no source needs another port (Landlock 10);
//   - netlink: only where a source asks the kernel over it (myhostname).
// Where a source is not one this program knows, or a step cannot be taken as the C
// library and the loader would, that layer stays as it was: an answer must not change.
#ifndef TRELVAN_SANDBOX_REACH_H_
#define TRELVAN_SANDBOX_REACH_H_

#include <cstddef>

#include "sandbox/environment.h"

namespace trelvan::sandbox {

struct ReadRule {
  const char* path;  // absolute, or relative to the working directory
  bool folder;       // beneath a folder, or one file
};

constexpr std::size_t kMostReadRules = 40;
constexpr std::size_t kMostUnixPaths = 16;

struct Reach {
  bool restrict_reads;   // reading allowed only by `rules`
  bool unix_sockets;     // making a unix socket is still allowed
  bool other_tcp_ports;  // connecting over TCP to other ports than 53 is still allowed
  bool netlink;          // making a netlink socket for routing is still allowed
  std::size_t rule_count;
  ReadRule rules[kMostReadRules];
  // Connecting to unix sockets by path allowed only to `unix_paths` (a socket, or every
  // socket beneath a folder).
  bool restrict_unix_paths;
  std::size_t unix_path_count;
  ReadRule unix_paths[kMostUnixPaths];
  bool other_udp_ports;  // UDP sent to or bound on other ports than 53 is still allowed
  // Every source the C library's own or a module that needs nothing (files, dns,
  // myhostname): what the lookup reads and asks does not depend on its identity.
  bool resolver_sources_only;
};

// The reach of the lookup that runs with `variables`, the process's, once its identity is
// taken; `has_user_id_zero` where a user id is still 0. The paths point into static
// storage (or the environment), valid until the next call.
const Reach& DecideReach(const Variables& variables, bool has_user_id_zero);

}  // namespace trelvan::sandbox

#endif  // TRELVAN_SANDBOX_REACH_H_
