// Root's lookup as the overflow user (identity.h).
//
// The change is made in steps that each either succeed or change nothing, and every step
// before the last can be undone while the process still has its capabilities:
//   1. every group id 65534 (EINVAL where a user namespace maps no 65534);
//   2. no supplementary groups (EPERM where a user namespace denies setgroups);
//   3. the real and effective user ids 65534, the saved one 0 (EINVAL where 65534 is not
//      mapped), which clears the effective capabilities but keeps the way back;
//   4. as that identity, the resolver's files are checked for reading (faccessat checks
//      the real ids, with no capability);
//   5. all of them readable (or missing): the saved user id too, which leaves no way back
//      and no capability; otherwise every step is undone.
// The kernel makes the process non-dumpable as its ids change (unless fs.suid_dumpable
// asks otherwise), and nothing here undoes that.
// A file that the identity cannot reach may simply not exist: that is told apart only
// when a check fails, as root again, so that the usual path costs one call a file.
//
// Undoing step 2 sets the groups read before it. In a user namespace, a group it does not
// map reads as the overflow group, and would come back as 65534: a supplementary group
// that reads so is one that could not be put back, and the process stays as it started.
//
// Everything goes through syscall(2), and no step reads the error, only whether it
// failed: the C library's three id setters in their place showed in root's start-up
// time in paired runs (their symbols are bound at every start). The one exception is a
// process with more than one thread, whose ids the wrappers change thread by thread
// (SetUserIds).
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/single_threaded.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>

#include "sandbox/environment.h"
#include "sandbox/identity.h"

namespace trelvan::sandbox {
namespace {

using Id = unsigned;  // uid_t and gid_t, 32 bits on every Linux architecture

constexpr long kKeep = -1;  // leaves an id as it is
constexpr long kNobody = kUnprivilegedId;
// The most supplementary groups the kernel gives a process (NGROUPS_MAX), so that any
// number of them is read and can be put back.
constexpr int kMaxGroups = 65536;

bool Call(long number, long a = 0, long b = 0, long c = 0) { return syscall(number, a, b, c) == 0; }

// Where the process has more threads than the calling one (a library loaded before main
// may have started one), the C library's wrappers change the ids of every thread it
// knows of, each thread making the call itself; that also takes each thread's
// capabilities as its user ids leave 0. They are found by name (dlsym, one symbol to bind
// at start-up instead of three); a single thread makes the calls directly.
template <typename Function>
Function Wrapper(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

bool SetUserIds(long real, long effective, long saved) {
  if (!__libc_single_threaded) {
    using SetIds = int (*)(uid_t, uid_t, uid_t);
    static const SetIds set = Wrapper<SetIds>("setresuid");
    if (set != nullptr) {
      return set(static_cast<uid_t>(real), static_cast<uid_t>(effective),
                 static_cast<uid_t>(saved)) == 0;
    }
  }
  return Call(TRELVAN_ID_CALL(setresuid), real, effective, saved);
}

bool SetGroupIds(long real, long effective, long saved) {
  if (!__libc_single_threaded) {
    using SetIds = int (*)(gid_t, gid_t, gid_t);
    static const SetIds set = Wrapper<SetIds>("setresgid");
    if (set != nullptr) {
      return set(static_cast<gid_t>(real), static_cast<gid_t>(effective),
                 static_cast<gid_t>(saved)) == 0;
    }
  }
  return Call(TRELVAN_ID_CALL(setresgid), real, effective, saved);
}

bool SetGroups(int count, const Id* groups) {
  if (!__libc_single_threaded) {
    using Set = int (*)(std::size_t, const gid_t*);
    static const Set set = Wrapper<Set>("setgroups");
    if (set != nullptr) {
      return set(static_cast<std::size_t>(count), reinterpret_cast<const gid_t*>(groups)) == 0;
    }
  }
  return syscall(TRELVAN_ID_CALL(setgroups), static_cast<long>(count), groups) == 0;
}

// What the C library's resolver reads, with the name-service switch's configuration:
// host.conf, or the file RESOLV_HOST_CONF names in its place.
constexpr int kFileCount = 5;

struct Files {
  const char* path[kFileCount];
};

Files ResolverFiles(const Variables& variables) {
  return {{"/etc/nsswitch.conf", "/etc/hosts", "/etc/resolv.conf",
           variables.host_conf != nullptr ? variables.host_conf : "/etc/host.conf",
           variables.aliases}};
}

// A bit for each file that the real ids cannot read.
unsigned Unreadable(const Files& files, int mode) {
  unsigned failed = 0;
  for (int i = 0; i < kFileCount; ++i) {
    const char* path = files.path[i];
    if (path != nullptr && !Call(SYS_faccessat, AT_FDCWD, reinterpret_cast<long>(path), mode)) {
      failed |= 1U << i;
    }
  }
  return failed;
}

struct Identity {
  Id uid[3];
  Id gid[3];
  const Id* groups;
  int group_count;
};

// Room for every group the kernel may give: untouched, it costs no memory.
Id groups_read[kMaxGroups];

// Back from step 3, 2 or 1 to `was`, with root's effective id first, which brings the
// capabilities back.
void Undo(const Identity& was, int from_step) {
  if (from_step >= 3) {
    SetUserIds(kKeep, 0, kKeep);
    SetUserIds(was.uid[0], was.uid[1], was.uid[2]);
  }
  if (from_step >= 2) {
    SetGroups(was.group_count, was.groups);
  }
  SetGroupIds(was.gid[0], was.gid[1], was.gid[2]);
}

// Steps 1 to 3; false where one failed, which is undone.
bool TakeOverflowIdentity(const Identity& was) {
  if (!SetGroupIds(kNobody, kNobody, kNobody)) return false;
  if (!SetGroups(0, nullptr)) {
    Undo(was, 1);
    return false;
  }
  if (!SetUserIds(kNobody, kNobody, 0)) {
    Undo(was, 2);
    return false;
  }
  return true;
}

void RaiseEffectiveCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, sets) != 0) return;
  for (auto& set : sets) set.effective = set.permitted;
  syscall(SYS_capset, &header, sets);
}

// The process stays as it started; but where its effective id was not 0 (a real or saved
// id 0 beside another effective one), every user id becomes the effective one, which
// needs no capability: no way back to 0 is left for a fault.
void StayAsStarted(const Identity& was) {
  if (was.uid[1] != 0) SetUserIds(was.uid[1], was.uid[1], was.uid[1]);
}

}  // namespace

void LeaveRootsIdentity(const Variables& variables) {
  Identity was;  // each field filled in before it is read
  if (!Call(TRELVAN_ID_CALL(getresuid), reinterpret_cast<long>(&was.uid[0]),
            reinterpret_cast<long>(&was.uid[1]), reinterpret_cast<long>(&was.uid[2])) ||
      (was.uid[0] != 0 && was.uid[1] != 0 && was.uid[2] != 0)) {
    return;
  }
  // From here on, every way of staying as started goes through StayAsStarted, which
  // leaves no user id 0 beside another effective one.
  was.groups = groups_read;
  was.group_count = static_cast<int>(
      syscall(TRELVAN_ID_CALL(getgroups), static_cast<long>(kMaxGroups), groups_read));
  if (was.group_count < 0 ||
      !Call(TRELVAN_ID_CALL(getresgid), reinterpret_cast<long>(&was.gid[0]),
            reinterpret_cast<long>(&was.gid[1]), reinterpret_cast<long>(&was.gid[2]))) {
    return StayAsStarted(was);
  }
  // A group a user namespace does not map reads as the overflow group; it could not be put
  // back.
  for (int i = 0; i < was.group_count; ++i) {
    if (was.groups[i] == kNobody) return StayAsStarted(was);
  }
  // With SECBIT_NO_SETUID_FIXUP a change of user id keeps the effective capabilities,
  // so that the checks of step 4 would pass where 65534 could not read: it stays as it
  // started.
  if ((syscall(SYS_prctl, static_cast<long>(PR_GET_SECUREBITS), 0L, 0L, 0L, 0L) &
       SECBIT_NO_SETUID_FIXUP) != 0) {
    return StayAsStarted(was);
  }
  // Root with another effective user id (setpriv --euid) has its capabilities in the
  // permitted set only: raised into the effective one, so that the steps can be taken.
  if (was.uid[1] != 0) RaiseEffectiveCapabilities();
  if (!TakeOverflowIdentity(was)) return StayAsStarted(was);

  const Files files = ResolverFiles(variables);
  const unsigned unreadable = Unreadable(files, R_OK);
  if (unreadable != 0) {
    // As root again: is any of them there at all?
    Undo(was, 3);
    Files present{};
    for (int i = 0; i < kFileCount; ++i) {
      present.path[i] = (unreadable & (1U << i)) != 0 ? files.path[i] : nullptr;
    }
    if (Unreadable(present, F_OK) != unreadable) return StayAsStarted(was);  // unreadable
    // None is: the steps again, which went through before.
    if (!TakeOverflowIdentity(was)) return StayAsStarted(was);
  }
  // Step 5: 65534 is an id the process has, so this needs no capability.
  if (!SetUserIds(kNobody, kNobody, kNobody)) {
    Undo(was, 3);
    StayAsStarted(was);
  }
}

}  // namespace trelvan::sandbox
