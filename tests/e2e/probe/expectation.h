// What a case expects of the sandbox, read once, as the lookup starts, from the
// TRELVAN_PROBE_* variables. The runner gives the case:
//   TRELVAN_PROBE_FOLDER    a folder of the user the case runs as, holding a file "file",
//                           an empty folder "folder" and a file "secret" of mode 0, which
//                           every attempt works on;
//   TRELVAN_PROBE_ABSTRACT  an abstract unix socket on which a process outside the
//                           program listens;
//   TRELVAN_PROBE_SHM_ID, TRELVAN_PROBE_MSG_ID, TRELVAN_PROBE_MQ  a SysV segment, a SysV
//                           message queue and a POSIX message queue of the user the
//                           lookup runs as, which the runner checks afterwards;
//   a session keyring holding the key "trelvan-probe-secret";
//   a parent process of the user the lookup runs as, outside the program, dumpable, which
//                           checks its own state afterwards;
//   and, with stdout=tty, a pseudo-terminal as standard input and output, the case's
//   controlling terminal.
//   TRELVAN_PROBE_SOCKET    a unix socket by path on which a process outside listens;
//   TRELVAN_PROBE_IN_ADM    set where the lookup must still be in the group adm, whose
//                           file "adm-only" in the folder it must then read;
//   TRELVAN_PROBE_ETC=whole where reading is refused (TRELVAN_PROBE_READS) but /etc is
//                           left whole to a lookup that does not keep user id 0 (a
//                           module that may read more of it); otherwise only the
//                           resolver's files there, its listing refused;
//   TRELVAN_PROBE_UNREADABLE  paths separated by colons that must be refused (EACCES)
//                           where Landlock restricts reading, as TRELVAN_PROBE_READABLE's;
//   TRELVAN_PROBE_OTHERS=refused  where the parent's /proc files must be refused on any
//                           kernel, with Landlock or without (a user namespace of the
//                           lookup's own);
//   TRELVAN_PROBE_READABLE  paths separated by colons that must stay readable (the
//                           environment's paths, which the sandbox must leave in reach):
//                           each is opened for reading, a folder as a file;
//   TRELVAN_PROBE_FROM_ROOT set where root's lookup has taken another identity;
//   TRELVAN_PROBE_IDS       "UID:GID", every user id and group id the lookup must have,
//                           and TRELVAN_PROBE_GROUP_COUNT its number of supplementary
//                           groups.
// What the case's hosts line leaves in reach (sandbox/reach.h): TRELVAN_PROBE_READS=refused
// where reading is allowed only beneath the system's folders, TRELVAN_PROBE_UNIX=refused
// where no unix socket may be made, TRELVAN_PROBE_UNIX=paths where unix sockets may be
// made but connect by path only to the sources' daemons' sockets (Landlock 9), of which
// TRELVAN_PROBE_UNIX_ALLOWED names one that a process outside listens on as nscd's
// stand-in (it is sent a request for the probe's name, which the runner finds there),
// TRELVAN_PROBE_NETLINK=refused where no netlink socket may be made,
// TRELVAN_PROBE_TCP=53 where TCP may connect to port 53 alone, TRELVAN_PROBE_UDP=53 where
// UDP may go to port 53 alone and bind only the port the kernel picks (Landlock 10),
// TRELVAN_PROBE_ETC=whole where /etc is read whole though root keeps user id 0;
// where a variable is not set, the probe expects that reach to be as it was.
// TRELVAN_PROBE_LANDLOCK is the Landlock version whose sandbox to expect (the runner
// gives the kernel's, which the filter keeps the probe from asking); where it is not set,
// the one the kernel reports. Attempts that this version's Landlock
// cannot refuse are left out.
#ifndef TRELVAN_TESTS_E2E_PROBE_EXPECTATION_H_
#define TRELVAN_TESTS_E2E_PROBE_EXPECTATION_H_

namespace probe {

struct Expectation {
  // The paths and names the attempts work on: "" where not given.
  const char* folder = "";
  const char* abstract_name = "";
  const char* socket_path = "";
  // What is only tried or checked where given: nullptr otherwise.
  const char* unix_allowed = nullptr;
  const char* unreadable = nullptr;
  const char* readable = nullptr;
  const char* ids = nullptr;
  const char* group_count = nullptr;
  const char* shm_id = nullptr;
  const char* msg_id = nullptr;
  const char* posix_queue = nullptr;
  int landlock = 0;
  bool from_root = false;
  bool in_adm = false;
  bool others_refused = false;
  bool etc_whole = false;
  // The reach.
  bool reads_refused = false;
  bool unix_refused = false;
  bool unix_to_paths = false;
  bool netlink_refused = false;
  bool tcp_to_dns_only = false;
  bool udp_to_dns_only = false;
};

// Reads the variables into the expectation that Expected() returns.
void ReadExpectation();
const Expectation& Expected();

}  // namespace probe

#endif  // TRELVAN_TESTS_E2E_PROBE_EXPECTATION_H_
