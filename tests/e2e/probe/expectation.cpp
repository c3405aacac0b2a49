// The case's expectation, read from the environment once, as the lookup starts.
#include "tests/e2e/probe/expectation.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace probe {
namespace {

// Holds defaults until ReadExpectation fills it; its strings are getenv's own pointers, not
// copies, so they last only while the environment stays unchanged.
Expectation expectation;

// Only an exact match counts: an unset variable or any other text gives false.
bool Says(const char* name, const char* value) {
  const char* given = std::getenv(name);
  return given != nullptr && std::strcmp(given, value) == 0;
}

// Never null, so In() can format the folder with %s even when the variable is unset.
const char* OrEmpty(const char* name) {
  const char* given = std::getenv(name);
  return given != nullptr ? given : "";
}

// A given version wins, and text that is no number becomes 0 through atoi. Otherwise the call
// creates no ruleset but returns the version, and a failure counts as 0, no Landlock.
int LandlockVersion() {
  const char* given = std::getenv("TRELVAN_PROBE_LANDLOCK");
  if (given != nullptr) return std::atoi(given);
  const long version = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
  return version < 0 ? 0 : static_cast<int>(version);
}

}  // namespace

void ReadExpectation() {
  Expectation& e = expectation;
  e.folder = OrEmpty("TRELVAN_PROBE_FOLDER");
  e.abstract_name = OrEmpty("TRELVAN_PROBE_ABSTRACT");
  e.socket_path = OrEmpty("TRELVAN_PROBE_SOCKET");
  // Null is kept here, since ProbeFiles skips a path list that is null.
  e.unix_allowed = std::getenv("TRELVAN_PROBE_UNIX_ALLOWED");
  e.unreadable = std::getenv("TRELVAN_PROBE_UNREADABLE");
  e.readable = std::getenv("TRELVAN_PROBE_READABLE");
  e.ids = std::getenv("TRELVAN_PROBE_IDS");
  e.group_count = std::getenv("TRELVAN_PROBE_GROUP_COUNT");
  e.shm_id = std::getenv("TRELVAN_PROBE_SHM_ID");
  e.msg_id = std::getenv("TRELVAN_PROBE_MSG_ID");
  e.posix_queue = std::getenv("TRELVAN_PROBE_MQ");
  e.landlock = LandlockVersion();
  // Presence alone decides: even "0" or an empty value gives true.
  e.from_root = std::getenv("TRELVAN_PROBE_FROM_ROOT") != nullptr;
  e.in_adm = std::getenv("TRELVAN_PROBE_IN_ADM") != nullptr;
  e.others_refused = Says("TRELVAN_PROBE_OTHERS", "refused");
  e.etc_whole = Says("TRELVAN_PROBE_ETC", "whole");
  e.reads_refused = Says("TRELVAN_PROBE_READS", "refused");
  // One variable sets both flags, so at most one is true: "paths" gives false here and true below.
  e.unix_refused = Says("TRELVAN_PROBE_UNIX", "refused");
  e.unix_to_paths = Says("TRELVAN_PROBE_UNIX", "paths");
  e.netlink_refused = Says("TRELVAN_PROBE_NETLINK", "refused");
  e.tcp_to_dns_only = Says("TRELVAN_PROBE_TCP", "53");
  e.udp_to_dns_only = Says("TRELVAN_PROBE_UDP", "53");
}

const Expectation& Expected() { return expectation; }

}  // namespace probe
