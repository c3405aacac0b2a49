// A case of the end-to-end table (tests/e2e/cases.txt), as the runner reads it from its
// line, or from what a row of the sandbox table (tests/e2e/sandbox_cases.txt) is made into:
// the environment, the directives of its setup, the arguments and what it must give.
#ifndef TRELVAN_TESTS_E2E_CASE_H_
#define TRELVAN_TESTS_E2E_CASE_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

struct Case {
  std::string name;
  std::vector<std::string> env;
  std::string stdout_mode;     // "file", "full", "closed", "broken" or "tty"
  std::string preload;         // a library to load before all others, or ""
  int needs_landlock = 0;      // the Landlock version the kernel must offer, or 0
  bool needs_sandbox = false;  // the build's sandbox, whatever the kernel's Landlock
  std::string user;            // the user to run as, or "" for the runner's own
  std::vector<gid_t> groups;   // with set_groups, the supplementary groups to run with
  bool set_groups = false;
  std::string userns;  // the kind of user namespace to run in (MapUserNamespace), or ""
  bool private_resolv_conf = false;  // resolv.conf for root only (BindPrivateResolvConf)
  bool ambient_capability = false;   // with user, CAP_NET_BIND_SERVICE kept as an ambient one
  bool file_capability = false;      // the staged binary with CAP_NET_BIND_SERVICE on the file
  std::string hosts_line;            // the hosts line of the case's own /etc (OverlayEtc), or ""
  std::string resolv_conf_link;  // "link" or "relative-link": resolv.conf out of /etc (OverlayEtc)
  bool nscd_standin = false;     // nscd's socket in the case's mount namespace (NscdStandIn)
  bool private_locales = false;  // the staged copy of {LOCPATH} for its owner alone
  bool judged_by_c_answer = false;  // the C library's own answer must be the expected one too
  bool c_answer = false;            // this run is of that program (RunCase)
  bool nsswitch_given = false;      // nsswitch.conf is the case's own (CaseFilesOverEtc)
  std::string nsswitch;             // with nsswitch_given, its whole text
  bool no_nsswitch = false;         // no nsswitch.conf at all
  std::string resolv_conf_text;     // the whole of the case's own resolv.conf, or ""
  std::string loader_cache;         // a library that only the case's loader cache names
  std::string working_folder;       // FILE[:FOLDER]: a library in a working folder of its own
  std::string machine;              // a container that systemd-machined knows, by name
  // FILE[:FOLDER] each: libraries placed in the C library's own folder (PlaceLibraries).
  std::vector<std::string> libc_folder;
  bool system_locales = false;  // the test locales in the system's folder of locales
  std::string dns_server;       // an address of a network of its own, with a DNS server
  std::vector<std::string> args;
  std::string expected;
  int status = 0;
};

}  // namespace e2e

#endif  // TRELVAN_TESTS_E2E_CASE_H_
