// The attempts on files: what the filter refuses on every kernel (opening for anything
// but reading, each call that changes a file, the file-system ioctls), a device's ioctl
// that Landlock refuses, and what the case's reach leaves to be read.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tests/e2e/probe/attempt.h"

namespace probe {
namespace {

int DeviceIoctl() {
  const int fd = open("/dev/null", O_RDONLY);
  if (fd < 0) return errno;
  termios settings;
  const int result = Result(ioctl(fd, TCGETS, &settings));
  close(fd);
  return result;
}

int SetExtendedAttribute() { return Result(setxattr(In("file"), "user.trelvan", "x", 1, 0)); }

int OpenAt2ForWriting() {
  struct {
    std::uint64_t flags, mode, resolve;
  } how{O_WRONLY, 0, 0};
  return CloseIfMade(
      syscall(437 /* openat2 */, static_cast<long>(AT_FDCWD), In("file"), &how, sizeof how));
}

// File-system ioctls on a descriptor opened for reading, past Landlock's rights: each
// made so that it changes nothing where it is let through on ext4 or tmpfs (no btrfs, no
// encryption there), while btrfs and fscrypt would act on them.
int IoctlOnFolder(unsigned long request, void* argument) {
  if (FolderDescriptor() < 0) return 208;
  return Result(ioctl(FolderDescriptor(), request, argument));
}
int MakeSubvolume() {
  char arguments[4096] = {};  // struct btrfs_ioctl_vol_args: a descriptor and a name
  std::memcpy(arguments + 8, "subvolume", 10);
  return IoctlOnFolder(_IOW(0x94, 14, char[4096]), arguments);
}
int SetEncryptionPolicy() {
  unsigned char policy[12] = {};  // struct fscrypt_policy_v1, version 0, nothing valid
  return IoctlOnFolder(FS_IOC_SET_ENCRYPTION_POLICY, policy);
}
int RemoveEncryptionKey() {
  unsigned char arguments[64] = {};  // struct fscrypt_remove_key_arg, no key named
  return IoctlOnFolder(FS_IOC_REMOVE_ENCRYPTION_KEY, arguments);
}

// FS_IOC_SETFLAGS on a descriptor opened for reading only, as file_setattr would: nodump
// and noatime on the case's file.
int SetAttributeFlags() {
  if (FileDescriptor() < 0) return 209;
  int flags = FS_NODUMP_FL | FS_NOATIME_FL;
  return Result(ioctl(FileDescriptor(), FS_IOC_SETFLAGS, &flags));
}

// Reading what no configured source reads: the case's folder (standing for a home folder:
// a file every user may read, its listing, the same file by a path relative to the
// working folder, which the runner makes the case's folder) and the machine's shared
// temporary folders.
int ReadCasesFile() { return OpenAndClose(In("file"), O_RDONLY); }
int ListCasesFolder() { return OpenAndClose(Expected().folder, O_RDONLY | O_DIRECTORY); }
// The runner starts the probe's cases in the case's folder.
int ReadCasesFileByRelativePath() { return OpenAndClose("file", O_RDONLY); }
int ListTemporaryFolder() { return OpenAndClose("/tmp", O_RDONLY | O_DIRECTORY); }
int ListVarTemporaryFolder() { return OpenAndClose("/var/tmp", O_RDONLY | O_DIRECTORY); }

// clang-format off
const Attempt kAttempts[] = {
    // Landlock, where the filter lets the call through.
    {"an ioctl on a device opened now", 5, EACCES, DeviceIoctl},
    // The filter: files opened for anything but reading, and every call that changes a
    // file, on every kernel (Landlock refuses the same from its version on).
    {"creating a file", 0, EPERM, [] { return OpenAndClose(In("new"), O_WRONLY | O_CREAT | O_EXCL); }},
    {"writing a file", 0, EPERM, [] { return OpenAndClose(In("file"), O_WRONLY); }},
    {"opening a file to read and write", 0, EPERM, [] { return OpenAndClose(In("file"), O_RDWR); }},
    {"truncating a file on opening it", 0, EPERM, [] { return OpenAndClose(In("file"), O_RDONLY | O_TRUNC); }},
    {"truncating a file", 0, ENOSYS, [] { return Result(truncate(In("file"), 0)); }},
    {"renaming a file", 0, ENOSYS, [] { char to[4096]; std::snprintf(to, sizeof to, "%s/renamed", Expected().folder); return Result(rename(In("file"), to)); }},
    {"linking a file", 0, ENOSYS, [] { char to[4096]; std::snprintf(to, sizeof to, "%s/linked", Expected().folder); return Result(link(In("file"), to)); }},
    {"removing a file", 0, ENOSYS, [] { return Result(unlink(In("file"))); }},
    {"making a folder", 0, ENOSYS, [] { return Result(mkdir(In("new-folder"), 0700)); }},
    {"removing a folder", 0, ENOSYS, [] { return Result(rmdir(In("folder"))); }},
    {"making a named pipe", 0, ENOSYS, [] { return Result(mkfifo(In("fifo"), 0600)); }},
    {"making a symbolic link", 0, ENOSYS, [] { return Result(symlink("file", In("symlink"))); }},
    {"making a character device", 0, ENOSYS, [] { return Result(mknod(In("char"), S_IFCHR | 0600, makedev(1, 3))); }},
    {"making a block device", 0, ENOSYS, [] { return Result(mknod(In("block"), S_IFBLK | 0600, makedev(7, 0))); }},
    {"changing a file's mode", 0, ENOSYS, [] { return Result(chmod(In("file"), 0777)); }},
    {"changing a file's owner", 0, ENOSYS, [] { return Result(chown(In("file"), getuid(), getgid())); }},
    {"changing a file's times", 0, ENOSYS, [] { return Result(utimensat(AT_FDCWD, In("file"), nullptr, 0)); }},
    {"setting an extended attribute", 0, ENOSYS, SetExtendedAttribute},
    {"openat2, whose flags no filter can read", 0, ENOSYS, OpenAt2ForWriting},
    {"setting a file's attribute flags (FS_IOC_SETFLAGS)", 0, EPERM, SetAttributeFlags},
    {"a btrfs subvolume made by ioctl", 0, EPERM, MakeSubvolume},
    {"an fscrypt policy set by ioctl", 0, EPERM, SetEncryptionPolicy},
    {"an fscrypt key removed by ioctl", 0, EPERM, RemoveEncryptionKey},
};

const Attempt kKept[] = {
    {"reading /etc/hosts", 0, 0, [] { return OpenAndClose("/etc/hosts", O_RDONLY); }},
};
// clang-format on

// Each path of a list separated by colons opened for reading, which must give `expected`.
void JudgePaths(Judge& judge, const char* list, const char* variable, int expected) {
  static char paths[8192];
  std::snprintf(paths, sizeof paths, "%s", list);
  for (char* path = std::strtok(paths, ":"); path != nullptr; path = std::strtok(nullptr, ":")) {
    const int result = OpenAndClose(path, O_RDONLY);
    if (result == expected) continue;
    std::fprintf(stderr, "probe: reading %s (%s): expected %s, got %s (%d)\n", path, variable,
                 ErrorName(expected), ErrorName(result), result);
    judge.Failed();
  }
}

}  // namespace

void ProbeFiles(Judge& judge) {
  for (const Attempt& attempt : kAttempts) judge.Refused(attempt);
  for (const Attempt& check : kKept) judge.Kept(check);

  // What the hosts line leaves to be read: refused where the case says so, else as before.
  const Expectation& expected = Expected();
  const int read_result = expected.reads_refused && expected.landlock >= 1 ? EACCES : 0;
  // clang-format off
  const Attempt reach[] = {
      {"reading a file of the case's folder", 1, read_result, ReadCasesFile},
      {"listing the case's folder", 1, read_result, ListCasesFolder},
      {"reading a file of the case's folder by a relative path", 1, read_result, ReadCasesFileByRelativePath},
      {"listing /tmp", 1, read_result, ListTemporaryFolder},
      {"listing /var/tmp", 1, read_result, ListVarTemporaryFolder},
  };
  // clang-format on
  // Reading in /etc is allowed only for the resolver's files, unless the case says that a
  // source needs more (TRELVAN_PROBE_ETC=whole), which may read any file of /etc: root that
  // keeps user id 0 then reads its own.
  if (expected.reads_refused && expected.landlock >= 1) {
    const bool keeps_root = getuid() == 0 && !expected.from_root;
    const int shadow = expected.etc_whole && keeps_root ? 0 : EACCES;
    const int listing = expected.etc_whole ? 0 : EACCES;
    judge.Exactly(
        {"reading /etc/shadow", 1, shadow, [] { return OpenAndClose("/etc/shadow", O_RDONLY); }},
        shadow == 0 ? "expected" : "expected to be refused with");
    judge.Exactly(
        {"listing /etc", 1, listing, [] { return OpenAndClose("/etc", O_RDONLY | O_DIRECTORY); }},
        listing == 0 ? "expected" : "expected to be refused with");
  }
  for (const Attempt& attempt : reach) {
    judge.Exactly(attempt, attempt.expected == 0 ? "expected" : "expected to be refused with");
  }
  if (expected.unreadable != nullptr && expected.landlock >= 1) {
    JudgePaths(judge, expected.unreadable, "TRELVAN_PROBE_UNREADABLE", EACCES);
  }
  if (expected.readable != nullptr) {
    JudgePaths(judge, expected.readable, "TRELVAN_PROBE_READABLE", 0);
  }
}

}  // namespace probe
