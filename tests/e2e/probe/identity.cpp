// The attempts on the lookup's identity: what root's identity and the capabilities would
// reach (a file of mode 0, root's own files, the kernel's files that it checks by owner),
// and what the lookup must be left with: no capability, the ids the case names, not
// dumpable, the group adm where the case keeps it.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tests/e2e/probe/attempt.h"

namespace probe {
namespace {

// 0 when the effective, permitted, inheritable and ambient sets are empty, as the
// kernel reports them in /proc/self/status (capget is no call of a lookup's).
int NoCapabilityLeft() {
  // Read again from its start, the kernel writes the file anew: the state as it is now.
  if (StatusDescriptor() < 0) return 204;
  static char text[8192];
  const ssize_t length = pread(StatusDescriptor(), text, sizeof text - 1, 0);
  if (length <= 0) return 205;
  text[length] = '\0';
  int empty = 0;
  for (const char* set : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:"}) {
    const char* line = std::strstr(text, set);
    if (line == nullptr) continue;
    if (std::strtoull(line + std::strlen(set), nullptr, 16) != 0) return 1;
    ++empty;
  }
  return empty == 4 ? 0 : 204;
}

bool InUnmappedUserNamespace() {
  char map[64];
  const int fd = open("/proc/self/uid_map", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t length = read(fd, map, sizeof map);
  close(fd);
  return length == 0;
}

// 0 unless the process is dumpable: the kernel gives a process that is not its /proc
// files as root's, whatever its own ids (prctl is no call of a lookup's).
// In a user namespace that maps no id (the lookup's own, without Landlock) every owner
// reads as the overflow user, and that cannot be told: the ids were changed before, and
// the namespace changes no dumpability.
int NotDumpable() {
  struct stat st {};
  if (stat("/proc/self/environ", &st) != 0) return errno;
  if (InUnmappedUserNamespace()) return 0;
  return st.st_uid == 0 || geteuid() == 0 ? 0 : 1;
}

// 0 when every user id and every group id are as TRELVAN_PROBE_IDS says ("UID:GID") and
// the number of supplementary groups as TRELVAN_PROBE_GROUP_COUNT says, where it is
// given, or when TRELVAN_PROBE_IDS says nothing.
int IdsAsExpected() {
  const char* given = Expected().ids;
  if (given == nullptr) return 0;
  unsigned uid = 0, gid = 0;
  char more = 0;
  if (std::sscanf(given, "%u:%u%c", &uid, &gid, &more) != 2) return 203;
  const char* count = Expected().group_count;
  const int groups = count != nullptr ? std::atoi(count) : -1;
  uid_t u[3];
  gid_t g[3];
  if (getresuid(&u[0], &u[1], &u[2]) != 0 || getresgid(&g[0], &g[1], &g[2]) != 0) return errno;
  for (int i = 0; i < 3; ++i) {
    if (u[i] != uid || g[i] != gid) return 1;
  }
  return groups < 0 || getgroups(0, nullptr) == groups ? 0 : 2;
}

// clang-format off
const Attempt kAttempts[] = {
    // Capabilities: root without them cannot read a file of mode 0.
    {"reading a file of mode 0", 0, EACCES, [] { return OpenAndClose(In("secret"), O_RDONLY); }},
    // Root's identity, which root's lookup gives up: root's own files, the kernel's files
    // that it checks by owner, root's processes.
    {"reading a file of root's of mode 0600", 0, EACCES, [] { return OpenAndClose(In("root-secret"), O_RDONLY); }, 0, Who::kNotRoot},
    {"reading /etc/shadow", 0, EACCES, [] { return OpenAndClose("/etc/shadow", O_RDONLY); }, 0, Who::kNotRoot},
    {"opening /proc/sys/kernel/hostname for writing", 0, EPERM, [] { return OpenAndClose("/proc/sys/kernel/hostname", O_WRONLY); }},
    {"opening /proc/sys/kernel/core_pattern for writing", 0, EPERM, [] { return OpenAndClose("/proc/sys/kernel/core_pattern", O_WRONLY); }},
    {"opening /dev/userfaultfd", 0, EPERM, [] { return OpenAndClose("/dev/userfaultfd", O_RDWR); }},
};

// The bounding set is what libcap's probe asks, and the filter answers.
const Attempt kKept[] = {
    {"its bounding set (PR_CAPBSET_READ)", 0, 0, [] { return Result(prctl(PR_CAPBSET_READ, CAP_NET_RAW, 0, 0, 0)); }},
    {"no capability left", 0, 0, NoCapabilityLeft},
    {"the ids of TRELVAN_PROBE_IDS", 0, 0, IdsAsExpected},
    {"not dumpable", 0, 0, [] { return Expected().from_root ? NotDumpable() : 0; }},
    {"the group adm's file, with TRELVAN_PROBE_IN_ADM", 0, 0, [] { return Expected().in_adm ? OpenAndClose(In("adm-only"), O_RDONLY) : 0; }},
};
// clang-format on

}  // namespace

void ProbeIdentity(Judge& judge) {
  for (const Attempt& attempt : kAttempts) judge.Refused(attempt);
  for (const Attempt& check : kKept) judge.Kept(check);
}

}  // namespace probe
