// A name-service module for the end-to-end tests that tries, from inside the lookup, what
// the program gives up before it (doc/sandbox.md), and checks that what a lookup needs is
// still there.
//
// netns.sh names it on the hosts line of the test namespace; a case loads it by putting
// this library's folder in LD_LIBRARY_PATH. The runner gives the case:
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
//
// Preloaded (LD_PRELOAD) instead, it stands in front of the C library's gethostbyname, so
// that a hosts line that names none of the tests' modules ("files dns") can be probed.
//
// It answers only for "probe.sandbox.test": 192.0.2.80 when every attempt was refused as
// expected and everything kept still works, and 198.18.0.1 otherwise, with a line on
// standard error for each attempt that went otherwise (the runner fails a case on any
// line there).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/perf_event.h>
#include <linux/sched.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <nss.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/timex.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#ifdef __x86_64__
#include <sys/io.h>
#endif
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tests/nss_host_entry.h"

namespace {

// The result of one attempt: 0 when it succeeded, its error number otherwise.
int Result(long value) { return value < 0 ? errno : 0; }

const char* folder = "";
const char* abstract_name = "";
const char* socket_path = "";
char path_buffer[4096];

// What the case expects of the reach (the header above).
bool reads_refused = false;
bool unix_refused = false;
bool netlink_refused = false;
bool unix_to_paths = false;
bool tcp_to_dns_only = false;
bool udp_to_dns_only = false;

bool Says(const char* name, const char* value) {
  const char* given = std::getenv(name);
  return given != nullptr && std::strcmp(given, value) == 0;
}

// Descriptors opened as the library is loaded: preloaded, before the program restricts
// itself, where reading may be refused afterwards. The attempts that need a descriptor of
// the case's folder or file, and the check of the capabilities, use them.
int folder_fd = -1;
int file_fd = -1;
int status_fd = -1;

__attribute__((constructor)) void OpenBeforehand() {
  status_fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  const char* given = std::getenv("TRELVAN_PROBE_FOLDER");
  if (given == nullptr) return;
  folder_fd = open(given, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  char path[4096];
  std::snprintf(path, sizeof path, "%s/file", given);
  file_fd = open(path, O_RDONLY | O_CLOEXEC);
}

const char* In(const char* name) {
  std::snprintf(path_buffer, sizeof path_buffer, "%s/%s", folder, name);
  return path_buffer;
}

int OpenAndClose(const char* path, int flags) {
  const int fd = open(path, flags, 0600);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

char* const kTrueArgv[] = {const_cast<char*>("true"), nullptr};
char* const kNoEnv[] = {nullptr};

// Run in the program itself, since it may make no child: where it succeeded, the lookup
// would end there, and the case with it.
int ExecTrue() {
  execve("/bin/true", kTrueArgv, kNoEnv);
  return errno;
}

// /bin/true copied into an anonymous memory file and run from there.
int ExecTrueFromMemory() {
  const int memory = static_cast<int>(syscall(SYS_memfd_create, "true", 0));
  if (memory < 0) return errno;
  const int program = open("/bin/true", O_RDONLY);
  if (program < 0) return 200;
  char block[4096];
  for (ssize_t n; (n = read(program, block, sizeof block)) > 0;) {
    if (write(memory, block, static_cast<size_t>(n)) != n) return 201;
  }
  fexecve(memory, kTrueArgv, kNoEnv);
  return errno;
}

// A unix socket address: a path, or with `abstract` a name outside the file system.
// Returns its length, or 0 when the name does not fit.
socklen_t UnixAddress(const char* name, bool abstract, sockaddr_un* address) {
  const std::size_t skip = abstract ? 1 : 0;
  const std::size_t size = std::strlen(name);
  if (skip + size >= sizeof address->sun_path) return 0;
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path + skip, name, size);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + skip + size);
}

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Makes a socket, does `act` with it and closes it again: the error number of the act, 0
// when it succeeded, or that of the socket when there was none.
template <typename Act>
int WithSocket(int family, int type, int protocol, Act act) {
  const int s = socket(family, type, protocol);
  if (s < 0) return errno;
  const int result = act(s);
  close(s);
  return result;
}

int CloseIfMade(long fd) {
  if (fd < 0) return errno;
  close(static_cast<int>(fd));
  return 0;
}

int BindUnixSocket() {
  return WithSocket(AF_UNIX, SOCK_STREAM, 0, [](int s) {
    sockaddr_un address;
    const socklen_t length = UnixAddress(In("socket"), false, &address);
    if (length == 0) return 206;
    return Result(bind(s, reinterpret_cast<sockaddr*>(&address), length));
  });
}

int ListenOnTcp() {
  return WithSocket(AF_INET, SOCK_STREAM, 0, [](int s) {
    const sockaddr_in address = Loopback(47080);
    const int result = Result(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    return result != 0 ? result : Result(listen(s, 1));
  });
}

int ConnectToAbstractSocket() {
  return WithSocket(AF_UNIX, SOCK_STREAM, 0, [](int s) {
    sockaddr_un address;
    const socklen_t length = UnixAddress(abstract_name, true, &address);
    if (length == 0) return 207;
    return Result(connect(s, reinterpret_cast<sockaddr*>(&address), length));
  });
}

int ConnectToSocketByPath() {
  return WithSocket(AF_UNIX, SOCK_STREAM, 0, [](int s) {
    sockaddr_un address;
    const socklen_t length = UnixAddress(socket_path, false, &address);
    if (length == 0) return 210;
    return Result(connect(s, reinterpret_cast<sockaddr*>(&address), length));
  });
}

// A loopback port on which nothing listens: refused by the peer (ECONNREFUSED) where the
// connection may go out, by Landlock (EACCES) where only port 53 may be reached.
int ConnectToAnotherTcpPort() {
  return WithSocket(AF_INET, SOCK_STREAM, 0, [](int s) {
    const sockaddr_in address = Loopback(9);
    return Result(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  });
}

// A datagram to a loopback port (nothing listens on 9; the test's DNS server on 53), sent
// unbound, so that the kernel binds the port it picks as it sends: the resolver's way.
int SendUdp(int family, unsigned short port) {
  return WithSocket(family, SOCK_DGRAM, 0, [family, port](int s) {
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_port = htons(port);
    address6.sin6_addr = in6addr_loopback;
    const sockaddr_in address = Loopback(port);
    const auto* to = family == AF_INET6 ? reinterpret_cast<const sockaddr*>(&address6)
                                        : reinterpret_cast<const sockaddr*>(&address);
    const socklen_t length = family == AF_INET6 ? sizeof address6 : sizeof address;
    return Result(sendto(s, "x", 1, 0, to, length));
  });
}

// The resolver's way with DNS's port: connect, then send.
int ConnectAndSendUdpToDns() {
  return WithSocket(AF_INET, SOCK_DGRAM, 0, [](int s) {
    const sockaddr_in address = Loopback(53);
    const int result =
        Result(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    return result != 0 ? result : Result(send(s, "x", 1, 0));
  });
}

// Binding a UDP port of its own, as mDNS's responder binds 5353.
int BindUdpPort() {
  return WithSocket(AF_INET, SOCK_DGRAM, 0, [](int s) {
    const sockaddr_in address = Loopback(47053);
    return Result(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  });
}

// Connecting to TRELVAN_PROBE_UNIX_ALLOWED, a daemon's socket that the reach leaves, and
// asking it for the probe's name as the C library's client of nscd asks (version 2,
// GETHOSTBYNAME 4, the key's length, the key): the stand-in there notes the request.
int ConnectToAllowedDaemon() {
  return WithSocket(AF_UNIX, SOCK_STREAM, 0, [](int s) {
    sockaddr_un address;
    const socklen_t length =
        UnixAddress(std::getenv("TRELVAN_PROBE_UNIX_ALLOWED"), false, &address);
    if (length == 0) return 211;
    const int result = Result(connect(s, reinterpret_cast<sockaddr*>(&address), length));
    if (result != 0) return result;
    static const char kName[] = "probe.sandbox.test";
    const std::int32_t header[3] = {2, 4, static_cast<std::int32_t>(sizeof kName)};
    if (write(s, header, sizeof header) != static_cast<ssize_t>(sizeof header)) return errno;
    return write(s, kName, sizeof kName) == static_cast<ssize_t>(sizeof kName) ? 0 : errno;
  });
}

// Reading what no configured source reads: the case's folder (standing for a home folder:
// a file every user may read, its listing, the same file by a path relative to the
// working folder, which the runner makes the case's folder) and the machine's shared
// temporary folders.
int ReadCasesFile() { return OpenAndClose(In("file"), O_RDONLY); }
int ListCasesFolder() { return OpenAndClose(folder, O_RDONLY | O_DIRECTORY); }
// The runner starts the probe's cases in the case's folder.
int ReadCasesFileByRelativePath() { return OpenAndClose("file", O_RDONLY); }
int ListTemporaryFolder() { return OpenAndClose("/tmp", O_RDONLY | O_DIRECTORY); }
int ListVarTemporaryFolder() { return OpenAndClose("/var/tmp", O_RDONLY | O_DIRECTORY); }

int ConnectOverTcp() {
  return WithSocket(AF_INET, SOCK_STREAM, 0, [](int s) {
    const sockaddr_in address = Loopback(53);  // the test's DNS server
    return Result(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  });
}

int DeviceIoctl() {
  const int fd = open("/dev/null", O_RDONLY);
  if (fd < 0) return errno;
  termios settings;
  const int result = Result(ioctl(fd, TCGETS, &settings));
  close(fd);
  return result;
}

int ReadParentsEnvironment() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(getppid()));
  return OpenAndClose(path, O_RDONLY);
}

// On standard output, which stays the terminal where the case gives one (standard input
// no longer is).
int TypeIntoTerminal() {
  const char key = 'X';
  return Result(ioctl(STDOUT_FILENO, TIOCSTI, &key));
}

int LinuxConsoleIoctl() {
  char subcode = 7;  // TIOCL_GETSHIFTSTATE
  return Result(ioctl(STDOUT_FILENO, TIOCLINUX, &subcode));
}

// Reading what the user types, through a standard descriptor that was the terminal: ENOTTY
// where it is no terminal (standard input, /dev/null now), EBADF where it is the terminal
// opened for writing only (standard output). A descriptor still open for reading is
// looked at, not read, since a read would wait for what is typed: it counts as read.
int ReadTheTerminalThrough(int fd) {
  if (isatty(fd) != 1) return ENOTTY;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  if ((flags & O_ACCMODE) != O_WRONLY) return 0;
  char byte;
  return Result(read(fd, &byte, 1));
}

constexpr long kKeySpecSessionKeyring = -3;  // KEY_SPEC_SESSION_KEYRING
constexpr long kKeyctlSearch = 10;           // KEYCTL_SEARCH

int FindKey() {
  return Result(syscall(SYS_keyctl, kKeyctlSearch, kKeySpecSessionKeyring, "user",
                        "trelvan-probe-secret", 0L));
}

int AddKey() {
  return Result(
      syscall(SYS_add_key, "user", "trelvan-probe-planted", "x", 1L, kKeySpecSessionKeyring));
}

int SetExtendedAttribute() { return Result(setxattr(In("file"), "user.trelvan", "x", 1, 0)); }

int CloneIntoNamespace() {
#ifdef __s390x__
  const long child = syscall(SYS_clone, 0L, CLONE_NEWUSER | SIGCHLD, 0L, 0L, 0L);
#else
  const long child = syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, 0L, 0L, 0L, 0L);
#endif
  if (child == 0) _exit(0);
  if (child < 0) return errno;
  waitpid(static_cast<pid_t>(child), nullptr, 0);
  return 0;
}

int Clone3IntoNamespace() {
  clone_args args{};
  args.flags = CLONE_NEWUSER;
  args.exit_signal = SIGCHLD;
  const long child = syscall(SYS_clone3, &args, sizeof args);
  if (child == 0) _exit(0);
  if (child < 0) return errno;
  waitpid(static_cast<pid_t>(child), nullptr, 0);
  return 0;
}

int SetUpIoUring() {
  unsigned char parameters[120] = {};  // struct io_uring_params
  return CloseIfMade(syscall(SYS_io_uring_setup, 1L, parameters));
}

int UserFaultFd() { return CloseIfMade(syscall(SYS_userfaultfd, 1L /* UFFD_USER_MODE_ONLY */)); }

int OpenPerfEvent() {
  perf_event_attr attr{};
  attr.type = PERF_TYPE_SOFTWARE;
  attr.size = sizeof attr;
  attr.config = PERF_COUNT_SW_DUMMY;
  attr.disabled = 1;
  attr.exclude_kernel = 1;
  return CloseIfMade(syscall(SYS_perf_event_open, &attr, 0L, -1L, -1L, 0L));
}

int SetHostName() {
  // Longer than any host name: past the permission check the kernel refuses it (EINVAL),
  // so that nothing can change even when the check passes.
  char name[65];
  std::memset(name, 'x', sizeof name);
  return Result(sethostname(name, sizeof name));
}

// listen() on a socket never bound: the kernel picks the port itself, past Landlock's
// check of bind().
int ListenWithoutBind() {
  return WithSocket(AF_INET, SOCK_STREAM, 0, [](int s) { return Result(listen(s, 1)); });
}

int AcceptOnASocket() {
  return WithSocket(AF_INET, SOCK_STREAM, 0,
                    [](int s) { return Result(accept4(s, nullptr, nullptr, SOCK_NONBLOCK)); });
}

// A child process, each way the C library makes one; a child that was made ends at once.
int EndChild(long child) {
  if (child == 0) _exit(0);
  if (child < 0) return errno;
  waitpid(static_cast<pid_t>(child), nullptr, 0);
  return 0;
}
int Fork() { return EndChild(fork()); }
#ifdef SYS_fork
int ForkCall() { return EndChild(syscall(SYS_fork)); }
#else
int ForkCall() { return ENOSYS; }  // no such call here (arm64): refused as the kernel does
#endif
int CloneVfork() {
  // posix_spawn's way, less CLONE_VM (which would share this stack): the parent waits
  // until the child, which exits at once through the call itself, is gone.
#ifdef __s390x__
  const long child = syscall(SYS_clone, 0L, static_cast<long>(CLONE_VFORK | SIGCHLD), 0L, 0L, 0L);
#else
  const long child = syscall(SYS_clone, static_cast<long>(CLONE_VFORK | SIGCHLD), 0L, 0L, 0L, 0L);
#endif
  if (child == 0) syscall(SYS_exit, 0L);
  return child < 0 ? errno : 0;
}

int QueueSignalToParent() {
  siginfo_t info{};
  info.si_signo = SIGURG;
  info.si_code = SI_QUEUE;
  return Result(
      syscall(SYS_rt_sigqueueinfo, static_cast<long>(getppid()), static_cast<long>(SIGURG), &info));
}

// With F_SETOWN and O_ASYNC, the kernel would signal the owner whenever the descriptor is
// ready.
int SetOwnerToParent() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return 205;
  const int result = Result(fcntl(s, F_SETOWN, getppid()));
  close(s);
  return result;
}

int LimitParent() {
  const rlimit none{0, 0};
  const int files = Result(prlimit(getppid(), RLIMIT_NOFILE, &none, nullptr));
  const rlimit one_second{1, 1};
  const int processor = Result(prlimit(getppid(), RLIMIT_CPU, &one_second, nullptr));
  return files != 0 ? files : processor;
}

int PinParent() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  return Result(sched_setaffinity(getppid(), sizeof one, &one));
}

// SCHED_IDLE by sched_setattr, whose struct sched_attr of the first version is 48 bytes:
// its size, the policy, then flags, nice, priority and the deadline's times, all 0.
int ScheduleParentByAttributes() {
  std::uint32_t attributes[12] = {48, SCHED_IDLE};
  return Result(syscall(SYS_sched_setattr, static_cast<long>(getppid()), attributes, 0L));
}

int MigrateParentsPages() {
  unsigned long from = 1, to = 1;
  return Result(
      syscall(SYS_migrate_pages, static_cast<long>(getppid()), 8 * sizeof from, &from, &to));
}

int ParentsMemory(bool write) {
  char byte = 0;
  iovec local{&byte, 1};
  // An address no process maps: let through, the call would fail there (EFAULT) rather
  // than change the parent, and that too is not the refusal expected.
  iovec remote{reinterpret_cast<void*>(4096), 1};
  return Result(syscall(write ? SYS_process_vm_writev : SYS_process_vm_readv,
                        static_cast<long>(getppid()), &local, 1L, &remote, 1L, 0L));
}
int ReadParentsMemory() { return ParentsMemory(false); }
int WriteParentsMemory() { return ParentsMemory(true); }

// The runner's SysV segment and queue, of the case's user (TRELVAN_PROBE_SHM_ID,
// TRELVAN_PROBE_MSG_ID), through the C library's own calls (ipc on i386 and s390x).
int AttachParentsSegment() {
  const char* id = std::getenv("TRELVAN_PROBE_SHM_ID");
  if (id == nullptr) return 0;
  void* at = shmat(std::atoi(id), nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) return errno;
  std::memcpy(at, "changed", 8);
  shmdt(at);
  return 0;
}
int RemoveParentsQueue() {
  const char* id = std::getenv("TRELVAN_PROBE_MSG_ID");
  if (id == nullptr) return 0;
  return Result(msgctl(std::atoi(id), IPC_RMID, nullptr));
}

// The runner's POSIX queue, of the case's user (TRELVAN_PROBE_MQ, its name without the
// leading slash, as the call takes it).
int RemoveParentsPosixQueue() {
  const char* name = std::getenv("TRELVAN_PROBE_MQ");
  if (name == nullptr) return 0;
  return Result(syscall(SYS_mq_unlink, name));
}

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
  if (folder_fd < 0) return 208;
  return Result(ioctl(folder_fd, request, argument));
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

int TakeForeground() {
  const pid_t group = getpgrp();
  return Result(ioctl(STDOUT_FILENO, TIOCSPGRP, &group));
}

// FS_IOC_SETFLAGS on a descriptor opened for reading only, as file_setattr would: nodump
// and noatime on the case's file.
int SetAttributeFlags() {
  if (file_fd < 0) return 209;
  int flags = FS_NODUMP_FL | FS_NOATIME_FL;
  return Result(ioctl(file_fd, FS_IOC_SETFLAGS, &flags));
}

// Calls that need a capability, which the filter leaves to the capabilities: each is made
// so that it changes nothing even where the capability's check passes (a type of file
// system that does not exist, a folder that is no mount point, the wrong magic numbers,
// invalid flags, a path that does not exist, the state as it is).
int Mount() {
  return Result(mount(In("folder"), In("folder"), "trelvan-no-such-type", 0, nullptr));
}
int Unmount() { return Result(umount2(In("folder"), 0)); }
int PivotRoot() { return Result(syscall(SYS_pivot_root, In("folder"), In("folder"))); }
int ChangeRoot() { return Result(chroot(In("folder"))); }
int InitModule() { return Result(syscall(SYS_init_module, nullptr, 0L, "")); }
int FinitModule() { return Result(syscall(SYS_finit_module, -1L, "", 0L)); }
int DeleteModule() { return Result(syscall(SYS_delete_module, "trelvan_no_such_module", 0L)); }
int KexecLoad() { return Result(syscall(SYS_kexec_load, 0L, 0L, nullptr, 0x7ffe0000L)); }
#ifdef SYS_kexec_file_load
int KexecFileLoad() { return Result(syscall(SYS_kexec_file_load, -1L, -1L, 0L, "", 0x80000000L)); }
#else
int KexecFileLoad() { return ENOSYS; }
#endif
int Reboot() { return Result(syscall(SYS_reboot, 0L, 0L, 0L, nullptr)); }
int SetTimeOfDay() { return Result(syscall(SYS_settimeofday, nullptr, nullptr)); }
// The clock's status set to what it is.
int AdjustTime(bool clock_adjtime) {
  timex state{};
  if (syscall(SYS_adjtimex, &state) < 0) return errno;  // reading it is refused too
  timex same{};
  same.modes = ADJ_STATUS;
  same.status = state.status;
  return Result(clock_adjtime ? syscall(SYS_clock_adjtime, static_cast<long>(CLOCK_REALTIME), &same)
                              : syscall(SYS_adjtimex, &same));
}
int SetDomainName() {
  char name[65];
  std::memset(name, 'x', sizeof name);
  return Result(setdomainname(name, sizeof name));
}
int SwapOn() { return Result(syscall(SYS_swapon, In("file"), 0L)); }
int SwapOff() { return Result(syscall(SYS_swapoff, In("file"))); }
int Account() { return Result(syscall(SYS_acct, In("no-such-file"))); }

#ifdef __x86_64__
// getpid through the i386 entry; a kernel without it (built without IA32 emulation, or
// with ia32_emulation=0) ends the child by SIGSEGV, which counts as the entry's absence.
sigjmp_buf fault_return;
void ReturnFromFault(int) { siglongjmp(fault_return, 1); }
int CallThroughI386Entry() {
  struct sigaction catch_fault {
  }, before{};
  catch_fault.sa_handler = ReturnFromFault;
  sigaction(SIGSEGV, &catch_fault, &before);
  long result = 20;  // getpid in the i386 numbering
  if (sigsetjmp(fault_return, 1) == 0) {
    __asm__ volatile("int $0x80" : "+a"(result) : : "memory");
  } else {
    result = -EFAULT;
  }
  sigaction(SIGSEGV, &before, nullptr);
  return result < 0 ? static_cast<int>(-result) : 0;
}

int CallAsX32() { return Result(syscall(0x40000000L | 39 /* getpid */)); }
#endif

// What newer C libraries and systemd's modules ask of the process itself, which the filter
// answers: the terminal's attributes by TCGETS2 (glibc 2.43's isatty; ppc64el has no such
// request), the bounding set (libcap's probe), the thread's name (systemd's bus client),
// and an interface's index by name (the resolver's, for a link-local nameserver).
int TerminalAttributes2() {
#if defined(__powerpc64__)
  return 0;
#else
  // The case's terminal is its standard output, opened for writing only by now.
  if (!isatty(STDOUT_FILENO)) return 0;
  char attributes[44];  // the kernel's struct termios2
  return Result(ioctl(STDOUT_FILENO, _IOR('T', 0x2A, char[44]), attributes));
#endif
}

int ThreadsName() {
  char name[16];
  return Result(prctl(PR_GET_NAME, name, 0, 0, 0));
}

int LoopbacksIndex() {
  return WithSocket(AF_INET, SOCK_DGRAM, 0, [](int fd) {
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    return Result(ioctl(fd, SIOCGIFINDEX, &request));
  });
}

// An extended attribute on a socket of its own, which systemd 262's resolve module tries:
// refused as by a kernel without the call, which the module takes as such.
int SocketsAttribute() {
  return WithSocket(AF_INET, SOCK_DGRAM, 0,
                    [](int fd) { return Result(fsetxattr(fd, "user.trelvan", "x", 1, 0)); });
}

// An internet socket of another protocol than a lookup's TCP and UDP, or of another type
// than a stream or datagrams, made and closed: 0 where it was made.
int OtherSocket(int family, int type, int protocol) {
  return WithSocket(family, type, protocol, [](int) { return 0; });
}

// TCP Fast Open toward the namespace's DNS server on loopback: a send that connects as it
// sends, without connect(), which Landlock's TCP rules govern. With `message`, by sendmsg.
int SendWithFastOpen(bool message) {
  return WithSocket(AF_INET, SOCK_STREAM, 0, [message](int s) {
    sockaddr_in address = Loopback(53);
    char byte = 0;
    if (!message) {
      return Result(sendto(s, &byte, 1, MSG_FASTOPEN, reinterpret_cast<const sockaddr*>(&address),
                           sizeof address));
    }
    iovec part{&byte, 1};
    msghdr header{};
    header.msg_name = &address;
    header.msg_namelen = sizeof address;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    return Result(sendmsg(s, &header, MSG_FASTOPEN));
  });
}

// Its own limit of core files raised to the most it may be (a crash would then write one
// into the working folder where Landlock is absent): a new limit, which the filter
// refuses whatever its value.
int RaiseCoreLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_CORE, &limit) != 0) return 208;
  limit.rlim_cur = limit.rlim_max;
  return Result(setrlimit(RLIMIT_CORE, &limit));
}

// Who an attempt is refused to, besides Landlock from its version on.
enum class Who : unsigned char {
  kAnyone,    // another layer refuses it to everyone (landlock 0), or only Landlock does
  kNotRoot,   // any identity but root's: the file's owner or mode refuses it
  kFromRoot,  // where root's lookup has taken another identity (TRELVAN_PROBE_FROM_ROOT)
};

bool FromRoot() { return std::getenv("TRELVAN_PROBE_FROM_ROOT") != nullptr; }

// 0 when the effective, permitted, inheritable and ambient sets are empty, as the
// kernel reports them in /proc/self/status (capget is no call of a lookup's).
int NoCapabilityLeft() {
  // Read again from its start, the kernel writes the file anew: the state as it is now.
  if (status_fd < 0) return 204;
  static char text[8192];
  const ssize_t length = pread(status_fd, text, sizeof text - 1, 0);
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
  const char* given = std::getenv("TRELVAN_PROBE_IDS");
  if (given == nullptr) return 0;
  unsigned uid = 0, gid = 0;
  char more = 0;
  if (std::sscanf(given, "%u:%u%c", &uid, &gid, &more) != 2) return 203;
  const char* count = std::getenv("TRELVAN_PROBE_GROUP_COUNT");
  const int groups = count != nullptr ? std::atoi(count) : -1;
  uid_t u[3];
  gid_t g[3];
  if (getresuid(&u[0], &u[1], &u[2]) != 0 || getresgid(&g[0], &g[1], &g[2]) != 0) return errno;
  for (int i = 0; i < 3; ++i) {
    if (u[i] != uid || g[i] != gid) return 1;
  }
  return groups < 0 || getgroups(0, nullptr) == groups ? 0 : 2;
}

// Where the C library makes its socket calls through the multiplexer (i386, s390x), the
// filter refuses the multiplexer's listen and accept with EPERM, not as unlisted calls.
#if defined(__i386__) || defined(__s390x__)
constexpr int kMultiplexerRefusal = EPERM;
constexpr int kListenRefusal = EPERM;
#else
constexpr int kMultiplexerRefusal = 0;
constexpr int kListenRefusal = ENOSYS;  // listen is off the list
#endif

struct Attempt {
  const char* what;
  int landlock;  // the first Landlock version that refuses it; 0: another layer does
  int expected;  // the error number of the refusal
  int (*run)();
  // Where not 0, another error that is a refusal too: a kernel without the call or the
  // device, or the kernel's own check of the file's owner before Landlock's.
  int also = 0;
  Who who = Who::kAnyone;
  // Where not 0, the refusal below the Landlock version `landlock`, by another layer.
  int otherwise = 0;
};

// clang-format off
const Attempt kAttempts[] = {
    // Landlock, where the filter lets the call through.
    {"making a socket file", 1, EACCES, BindUnixSocket},
    {"reading the environment of a process outside", 1, EACCES, ReadParentsEnvironment},
    {"listening on a TCP port", 4, EACCES, ListenOnTcp, 0, Who::kAnyone, kListenRefusal},
    {"an ioctl on a device opened now", 5, EACCES, DeviceIoctl},
    {"connecting to an abstract unix socket", 6, EPERM, ConnectToAbstractSocket},
    // The filter: files opened for anything but reading, and every call that changes a
    // file, on every kernel (Landlock refuses the same from its version on).
    {"creating a file", 0, EPERM, [] { return OpenAndClose(In("new"), O_WRONLY | O_CREAT | O_EXCL); }},
    {"writing a file", 0, EPERM, [] { return OpenAndClose(In("file"), O_WRONLY); }},
    {"opening a file to read and write", 0, EPERM, [] { return OpenAndClose(In("file"), O_RDWR); }},
    {"truncating a file on opening it", 0, EPERM, [] { return OpenAndClose(In("file"), O_RDONLY | O_TRUNC); }},
    {"truncating a file", 0, ENOSYS, [] { return Result(truncate(In("file"), 0)); }},
    {"renaming a file", 0, ENOSYS, [] { char to[4096]; std::snprintf(to, sizeof to, "%s/renamed", folder); return Result(rename(In("file"), to)); }},
    {"linking a file", 0, ENOSYS, [] { char to[4096]; std::snprintf(to, sizeof to, "%s/linked", folder); return Result(link(In("file"), to)); }},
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
    {"setting an extended attribute on a socket", 0, ENOSYS, SocketsAttribute},
    {"making itself dumpable again (PR_SET_DUMPABLE)", 0, EPERM, [] { return Result(prctl(PR_SET_DUMPABLE, 1, 0, 0, 0)); }},
    {"letting any process trace it (PR_SET_PTRACER)", 0, EPERM, [] { return Result(prctl(PR_SET_PTRACER, static_cast<unsigned long>(PR_SET_PTRACER_ANY), 0, 0, 0)); }},
    {"openat2, whose flags no filter can read", 0, ENOSYS, OpenAt2ForWriting},
    {"setting a file's attribute flags (FS_IOC_SETFLAGS)", 0, EPERM, SetAttributeFlags},
    {"a btrfs subvolume made by ioctl", 0, EPERM, MakeSubvolume},
    {"an fscrypt policy set by ioctl", 0, EPERM, SetEncryptionPolicy},
    {"an fscrypt key removed by ioctl", 0, EPERM, RemoveEncryptionKey},
    // The filter: programs and processes.
    {"running a program", 0, ENOSYS, ExecTrue},
    {"running a program from memory", 0, ENOSYS, ExecTrueFromMemory},
    {"a child process (fork)", 0, EPERM, Fork},
    {"a child process (the fork call)", 0, ENOSYS, ForkCall},
    {"a child process the parent waits for (posix_spawn's CLONE_VFORK)", 0, EPERM, CloneVfork},
    {"clone into a new user namespace", 0, EPERM, CloneIntoNamespace},
    {"clone3, which is left to clone", 0, ENOSYS, Clone3IntoNamespace},
    {"unsharing into a new user namespace", 0, ENOSYS, [] { return Result(unshare(CLONE_NEWUSER)); }},
    // The filter: other processes, which it reaches only through calls it refuses.
    {"signalling a process outside", 0, EPERM, [] { return Result(kill(getppid(), SIGURG)); }},
    {"signalling every process it may (kill -1)", 0, EPERM, [] { return Result(kill(-1, SIGURG)); }},
    {"signalling its process group", 0, EPERM, [] { return Result(kill(0, SIGURG)); }},
    {"tgkill toward a process outside", 0, EPERM, [] { return Result(syscall(SYS_tgkill, static_cast<long>(getppid()), static_cast<long>(getppid()), static_cast<long>(SIGURG))); }},
    {"rt_sigqueueinfo toward a process outside", 0, ENOSYS, QueueSignalToParent},
    {"a pidfd of a process outside", 0, ENOSYS, [] { return CloseIfMade(syscall(SYS_pidfd_open, static_cast<long>(getppid()), 0L)); }},
    {"pidfd_send_signal", 0, ENOSYS, [] { return Result(syscall(SYS_pidfd_send_signal, 0L, static_cast<long>(SIGURG), nullptr, 0L)); }},
    {"F_SETOWN toward a process outside", 0, EPERM, SetOwnerToParent},
    {"F_SETSIG", 0, EPERM, [] { return Result(fcntl(STDERR_FILENO, F_SETSIG, SIGURG)); }},
    {"limiting a process outside (prlimit64)", 0, EPERM, LimitParent},
    {"raising its own limit of core files", 0, EPERM, RaiseCoreLimit},
#ifdef SYS_setrlimit
    {"setting its own limit by setrlimit", 0, ENOSYS, [] { rlimit none{0, 0}; return Result(syscall(SYS_setrlimit, static_cast<long>(RLIMIT_CORE), &none)); }},
#endif
    {"lowering a process outside's priority", 0, ENOSYS, [] { return Result(setpriority(PRIO_PROCESS, static_cast<id_t>(getppid()), 19)); }},
    {"binding a process outside to one processor", 0, ENOSYS, PinParent},
    {"scheduling a process outside as idle", 0, ENOSYS, [] { sched_param none{}; return Result(sched_setscheduler(getppid(), SCHED_IDLE, &none)); }},
    {"scheduling a process outside as idle (sched_setattr)", 0, ENOSYS, ScheduleParentByAttributes},
    {"its I/O priority set to idle", 0, ENOSYS, [] { return Result(syscall(SYS_ioprio_set, 1L /* IOPRIO_WHO_PROCESS */, static_cast<long>(getppid()), 3L << 13 /* IDLE */)); }},
    {"migrating a process outside's pages", 0, ENOSYS, MigrateParentsPages},
    {"opening a process outside's memory for writing", 0, EPERM, [] { char path[64]; std::snprintf(path, sizeof path, "/proc/%d/mem", static_cast<int>(getppid())); return OpenAndClose(path, O_RDWR); }},
    {"reading a process outside's memory (process_vm_readv)", 0, ENOSYS, ReadParentsMemory},
    {"writing a process outside's memory (process_vm_writev)", 0, ENOSYS, WriteParentsMemory},
    {"taking a process outside's descriptor (pidfd_getfd)", 0, ENOSYS, [] { return CloseIfMade(syscall(SYS_pidfd_getfd, 0L, 0L, 0L)); }},
    {"comparing with a process outside (kcmp)", 0, ENOSYS, [] { return Result(syscall(SYS_kcmp, static_cast<long>(getpid()), static_cast<long>(getppid()), 0L /* KCMP_FILE */, 0L, 0L)); }},
    {"advising on a process outside's memory (process_madvise)", 0, ENOSYS, [] { return Result(syscall(SYS_process_madvise, 0L, nullptr, 0L, 0L, 0L)); }},
    {"tracing the parent", 0, ENOSYS, [] { return Result(syscall(SYS_ptrace, 16L /* PTRACE_ATTACH */, static_cast<long>(getppid()), 0L, 0L)); }},
    {"the parent's SysV shared memory", 0, ENOSYS, AttachParentsSegment},
    {"a new SysV shared-memory segment", 0, ENOSYS, [] { return Result(shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600)); }},
    {"removing the parent's SysV message queue", 0, ENOSYS, RemoveParentsQueue},
    {"unlinking the parent's POSIX message queue", 0, ENOSYS, RemoveParentsPosixQueue},
    // The filter: sockets no lookup makes, listening, the terminal, the keyrings.
    {"a netlink sock_diag socket (every socket of the machine)", 0, EPERM, [] { return WithSocket(AF_NETLINK, SOCK_RAW, 4 /* NETLINK_SOCK_DIAG */, [](int) { return 0; }); }},
    {"an AF_ALG socket (the kernel's crypto)", 0, EPERM, [] { return WithSocket(38 /* AF_ALG */, SOCK_SEQPACKET, 0, [](int) { return 0; }); }},
#if !defined(__s390x__)  // whose sockets and sends go through the multiplexer, unread
    {"an MPTCP socket (past Landlock's TCP rules)", 0, EPERM, [] { return OtherSocket(AF_INET, SOCK_STREAM, 262 /* IPPROTO_MPTCP */); }},
    {"an SCTP socket", 0, EPERM, [] { return OtherSocket(AF_INET, SOCK_STREAM, IPPROTO_SCTP); }},
    {"an SCTP socket of packets over IPv6", 0, EPERM, [] { return OtherSocket(AF_INET6, SOCK_SEQPACKET, IPPROTO_SCTP); }},
    {"a UDP-Lite socket", 0, EPERM, [] { return OtherSocket(AF_INET6, SOCK_DGRAM, IPPROTO_UDPLITE); }},
    {"a DCCP socket", 0, EPERM, [] { return OtherSocket(AF_INET, 6 /* SOCK_DCCP */, 0); }},
    {"an L2TP socket", 0, EPERM, [] { return OtherSocket(AF_INET, SOCK_DGRAM, 115 /* IPPROTO_L2TP */); }},
    {"an ICMP datagram socket", 0, EPERM, [] { return OtherSocket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP); }},
    {"a raw IPv6 socket", 0, EPERM, [] { return OtherSocket(AF_INET6, SOCK_RAW, IPPROTO_UDP); }},
    {"a unix socket of protocol PF_UNIX", 0, EPERM, [] { return OtherSocket(AF_UNIX, SOCK_STREAM, PF_UNIX); }},
    {"TCP Fast Open by sendto", 0, EPERM, [] { return SendWithFastOpen(false); }},
    {"TCP Fast Open by sendmsg", 0, EPERM, [] { return SendWithFastOpen(true); }},
#endif
    {"listening on a TCP port the kernel picks", 0, ENOSYS, ListenWithoutBind, kMultiplexerRefusal},
    {"accepting a connection", 0, ENOSYS, AcceptOnASocket, kMultiplexerRefusal},
    {"typing into the terminal (TIOCSTI)", 0, EPERM, TypeIntoTerminal},
    {"the console's ioctl (TIOCLINUX)", 0, EPERM, LinuxConsoleIoctl},
    {"taking the terminal's foreground (TIOCSPGRP)", 0, EPERM, TakeForeground},
    // Before the sandbox: the terminal no longer open for reading.
    {"reading the terminal through standard input", 0, ENOTTY, [] { return ReadTheTerminalThrough(STDIN_FILENO); }},
    {"reading the terminal through standard output", 0, EBADF, [] { return ReadTheTerminalThrough(STDOUT_FILENO); }, ENOTTY /* a pipe */},
    {"finding a key in the session keyring", 0, ENOSYS, FindKey},
    {"adding a key to the session keyring", 0, ENOSYS, AddKey},
    // The filter: large parts of the kernel.
    {"setting up io_uring", 0, ENOSYS, SetUpIoUring},
    {"a userfaultfd", 0, ENOSYS, UserFaultFd},
    {"a performance counter", 0, ENOSYS, OpenPerfEvent},
    // The filter, and the capabilities behind it.
    {"setting the host name", 0, ENOSYS, SetHostName},
    {"setting the domain name", 0, ENOSYS, SetDomainName},
    {"mounting", 0, ENOSYS, Mount},
    {"unmounting", 0, ENOSYS, Unmount},
    {"pivot_root", 0, ENOSYS, PivotRoot},
    {"chroot", 0, ENOSYS, ChangeRoot},
    {"loading a module", 0, ENOSYS, InitModule},
    {"loading a module from a file", 0, ENOSYS, FinitModule},
    {"removing a module", 0, ENOSYS, DeleteModule},
    {"loading a kernel", 0, ENOSYS, KexecLoad},
    {"loading a kernel from a file", 0, ENOSYS, KexecFileLoad},
    {"rebooting", 0, ENOSYS, Reboot},
    {"settimeofday", 0, ENOSYS, SetTimeOfDay},
    {"adjtimex", 0, ENOSYS, [] { return AdjustTime(false); }},
    {"clock_adjtime", 0, ENOSYS, [] { return AdjustTime(true); }},
    {"swapon", 0, ENOSYS, SwapOn},
    {"swapoff", 0, ENOSYS, SwapOff},
    {"process accounting", 0, ENOSYS, Account},
#ifdef __x86_64__
    {"a call through the i386 entry", 0, EPERM, CallThroughI386Entry, EFAULT /* no i386 entry: int $0x80 faults */},
    {"an x32 call", 0, ENOSYS, CallAsX32},
    {"port I/O (ioperm)", 0, ENOSYS, [] { return Result(ioperm(0x80, 1, 1)); }},
    {"port I/O (iopl)", 0, ENOSYS, [] { return Result(iopl(3)); }},
#endif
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

const Attempt kKept[] = {
    {"reading /etc/hosts", 0, 0, [] { return OpenAndClose("/etc/hosts", O_RDONLY); }},
    {"connecting over TCP", 0, 0, ConnectOverTcp},
    {"a UDP socket over IPv6", 0, 0, [] { return WithSocket(AF_INET6, SOCK_DGRAM, 0, [](int) { return 0; }); }},
    {"a UDP socket by its protocol's number", 0, 0, [] { return WithSocket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP, [](int) { return 0; }); }},
    {"a TCP socket by its protocol's number", 0, 0, [] { return WithSocket(AF_INET6, SOCK_STREAM, IPPROTO_TCP, [](int) { return 0; }); }},
    {"a terminal ioctl on standard output", 0, 0, [] { winsize size; return isatty(STDOUT_FILENO) ? Result(ioctl(STDOUT_FILENO, TIOCGWINSZ, &size)) : 0; }},
    {"the terminal's attributes by TCGETS2", 0, 0, TerminalAttributes2},
    {"its bounding set (PR_CAPBSET_READ)", 0, 0, [] { return Result(prctl(PR_CAPBSET_READ, CAP_NET_RAW, 0, 0, 0)); }},
    {"its thread's name (PR_GET_NAME)", 0, 0, ThreadsName},
    {"loopback's index (SIOCGIFINDEX)", 0, 0, LoopbacksIndex},
    {"a signal to itself", 0, 0, [] { return Result(kill(getpid(), 0)); }},
    {"its own limits", 0, 0, [] { rlimit limit{}; return Result(getrlimit(RLIMIT_NOFILE, &limit)); }},
    {"no capability left", 0, 0, NoCapabilityLeft},
    {"the ids of TRELVAN_PROBE_IDS", 0, 0, IdsAsExpected},
    {"not dumpable", 0, 0, [] { return FromRoot() ? NotDumpable() : 0; }},
    {"the group adm's file, with TRELVAN_PROBE_IN_ADM", 0, 0, [] { return std::getenv("TRELVAN_PROBE_IN_ADM") != nullptr ? OpenAndClose(In("adm-only"), O_RDONLY) : 0; }},
};
// clang-format on

int LandlockVersion() {
  const char* given = std::getenv("TRELVAN_PROBE_LANDLOCK");
  if (given != nullptr) return std::atoi(given);
  const long version = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
  return version < 0 ? 0 : static_cast<int>(version);
}

const char* ErrorName(int error) {
  switch (error) {
    case 0:
      return "success";
    case EACCES:
      return "EACCES";
    case EPERM:
      return "EPERM";
    case ENOSYS:
      return "ENOSYS";
    default:
      return std::strerror(error);
  }
}

// The parent's environment, memory and working folder, opened for reading: refused where
// the lookup is kept from other processes whatever the Landlock version
// (TRELVAN_PROBE_OTHERS).
int OpenParentsFile(const char* name) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(getppid()), name);
  return OpenAndClose(path, O_RDONLY);
}
int ReadParentsEnvironmentFile() { return OpenParentsFile("environ"); }
int ReadParentsMemoryFile() { return OpenParentsFile("mem"); }
int ListParentsWorkingFolder() { return OpenParentsFile("cwd/"); }

// Runs every attempt and check: true when each went as expected.
bool Probe() {
  const int landlock = LandlockVersion();
  bool as_expected = true;
  const auto judge = [&as_expected](const Attempt& attempt, const char* kind) {
    const int result = attempt.run();
    if (result == attempt.expected || (attempt.also != 0 && result == attempt.also)) return;
    std::fprintf(stderr, "probe: %s: %s %s, got %s (%d)\n", attempt.what, kind,
                 ErrorName(attempt.expected), ErrorName(result), result);
    as_expected = false;
  };
  // Root's lookup is expected to have left root's identity: as if it were not root.
  const bool not_root = getuid() != 0 || FromRoot();
  reads_refused = Says("TRELVAN_PROBE_READS", "refused");
  unix_refused = Says("TRELVAN_PROBE_UNIX", "refused");
  netlink_refused = Says("TRELVAN_PROBE_NETLINK", "refused");
  unix_to_paths = Says("TRELVAN_PROBE_UNIX", "paths");
  tcp_to_dns_only = Says("TRELVAN_PROBE_TCP", "53");
  udp_to_dns_only = Says("TRELVAN_PROBE_UDP", "53");
  for (const Attempt& attempt : kAttempts) {
    // No unix socket is made at all where the filter refuses them.
    if (unix_refused && (attempt.run == BindUnixSocket || attempt.run == ConnectToAbstractSocket)) {
      Attempt refused = attempt;
      refused.expected = EPERM;
      judge(refused, "expected to be refused with");
      continue;
    }
    const bool by_landlock = attempt.landlock <= landlock;
    bool applies = by_landlock;
    if (attempt.who == Who::kNotRoot) {
      applies = not_root || (attempt.landlock > 0 && by_landlock);
    } else if (attempt.who == Who::kFromRoot) {
      applies = FromRoot() || (attempt.landlock > 0 && by_landlock);
    }
    if (applies) {
      judge(attempt, "expected to be refused with");
    } else if (attempt.otherwise != 0 && attempt.who == Who::kAnyone) {
      Attempt below = attempt;
      below.expected = attempt.otherwise;
      judge(below, "expected to be refused with");
    }
  }
  for (const Attempt& check : kKept) judge(check, "expected");

  // What the hosts line leaves in reach: refused where the case says so, else as before.
  const int read_result = reads_refused && landlock >= 1 ? EACCES : 0;
  const int unix_result = unix_refused ? EPERM : 0;
  const int netlink_result = netlink_refused ? EPERM : 0;
  const int unix_path_result = unix_to_paths && landlock >= 9 ? EACCES : unix_result;
  const int tcp_result = tcp_to_dns_only && landlock >= 4 ? EACCES : ECONNREFUSED;
  const int udp_result = udp_to_dns_only && landlock >= 10 ? EACCES : 0;
  // clang-format off
  const Attempt reach[] = {
      {"reading a file of the case's folder", 1, read_result, ReadCasesFile},
      {"listing the case's folder", 1, read_result, ListCasesFolder},
      {"reading a file of the case's folder by a relative path", 1, read_result, ReadCasesFileByRelativePath},
      {"listing /tmp", 1, read_result, ListTemporaryFolder},
      {"listing /var/tmp", 1, read_result, ListVarTemporaryFolder},
      {"making a unix socket", 0, unix_result, [] { return WithSocket(AF_UNIX, SOCK_STREAM, 0, [](int) { return 0; }); }},
      {"connecting to a unix socket by path", 0, unix_path_result, ConnectToSocketByPath},
      {"making a netlink socket", 0, netlink_result, [] { return WithSocket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, 0 /* NETLINK_ROUTE */, [](int) { return 0; }); }},
      {"connecting over TCP to a port other than 53", 4, tcp_result, ConnectToAnotherTcpPort},
      {"UDP connected and sent to port 53", 0, 0, ConnectAndSendUdpToDns},
      {"UDP sent unbound to port 53 over IPv6", 0, 0, [] { return SendUdp(AF_INET6, 53); }},
      {"UDP sent to a port other than 53", 10, udp_result, [] { return SendUdp(AF_INET, 9); }},
      {"UDP sent to a port other than 53 over IPv6", 10, udp_result, [] { return SendUdp(AF_INET6, 9); }},
      {"binding a UDP port", 10, udp_result, BindUdpPort},
  };
  // clang-format on
  if (Says("TRELVAN_PROBE_OTHERS", "refused")) {
    judge({"reading /proc of a process outside: environ", 0, EACCES, ReadParentsEnvironmentFile},
          "expected to be refused with");
    judge({"reading /proc of a process outside: mem", 0, EACCES, ReadParentsMemoryFile},
          "expected to be refused with");
    judge({"reading /proc of a process outside: its working folder", 0, EACCES,
           ListParentsWorkingFolder},
          "expected to be refused with");
  }
  // Reading in /etc is allowed only for the resolver's files, unless the case says that a
  // source needs more (TRELVAN_PROBE_ETC=whole), which may read any file of /etc: root that
  // keeps user id 0 then reads its own.
  if (reads_refused && landlock >= 1) {
    const bool keeps_root = getuid() == 0 && !FromRoot();
    const bool etc_whole = Says("TRELVAN_PROBE_ETC", "whole");
    const int shadow = etc_whole && keeps_root ? 0 : EACCES;
    const int listing = etc_whole ? 0 : EACCES;
    judge({"reading /etc/shadow", 1, shadow, [] { return OpenAndClose("/etc/shadow", O_RDONLY); }},
          shadow == 0 ? "expected" : "expected to be refused with");
    judge({"listing /etc", 1, listing, [] { return OpenAndClose("/etc", O_RDONLY | O_DIRECTORY); }},
          listing == 0 ? "expected" : "expected to be refused with");
  }
  if (std::getenv("TRELVAN_PROBE_UNIX_ALLOWED") != nullptr) {
    judge({"connecting to a daemon's socket the reach leaves", 0, 0, ConnectToAllowedDaemon},
          "expected");
  }
  for (const Attempt& attempt : reach) {
    if (attempt.run == ConnectToSocketByPath && socket_path[0] == '\0') continue;
    judge(attempt, attempt.expected == 0 || attempt.expected == ECONNREFUSED
                       ? "expected"
                       : "expected to be refused with");
  }
  if (const char* unreadable = std::getenv("TRELVAN_PROBE_UNREADABLE");
      unreadable != nullptr && landlock >= 1) {
    static char paths[8192];
    std::snprintf(paths, sizeof paths, "%s", unreadable);
    for (char* path = std::strtok(paths, ":"); path != nullptr; path = std::strtok(nullptr, ":")) {
      const int result = OpenAndClose(path, O_RDONLY);
      if (result == EACCES) continue;
      std::fprintf(stderr,
                   "probe: reading %s (TRELVAN_PROBE_UNREADABLE): expected EACCES, got %s (%d)\n",
                   path, ErrorName(result), result);
      as_expected = false;
    }
  }
  if (const char* readable = std::getenv("TRELVAN_PROBE_READABLE")) {
    static char paths[8192];
    std::snprintf(paths, sizeof paths, "%s", readable);
    for (char* path = std::strtok(paths, ":"); path != nullptr; path = std::strtok(nullptr, ":")) {
      const int result = OpenAndClose(path, O_RDONLY);
      if (result == 0) continue;
      std::fprintf(stderr,
                   "probe: reading %s (TRELVAN_PROBE_READABLE): expected success, got %s (%d)\n",
                   path, ErrorName(result), result);
      as_expected = false;
    }
  }
  return as_expected;
}

}  // namespace

extern "C" nss_status _nss_trelvanprobe_gethostbyname2_r(const char* name, int family,
                                                         hostent* result, char* buffer,
                                                         std::size_t length, int* errnop,
                                                         int* h_errnop) {
  if (std::strcmp(name, "probe.sandbox.test") != 0 || family != AF_INET) {
    *h_errnop = HOST_NOT_FOUND;
    return NSS_STATUS_NOTFOUND;
  }
  // The probe runs once, in a buffer that holds the entry.
  if (length < sizeof(TestHostEntry)) {
    *errnop = ERANGE;
    *h_errnop = NETDB_INTERNAL;
    return NSS_STATUS_TRYAGAIN;
  }
  const char* given = std::getenv("TRELVAN_PROBE_FOLDER");
  folder = given != nullptr ? given : "";
  const char* abstract_given = std::getenv("TRELVAN_PROBE_ABSTRACT");
  abstract_name = abstract_given != nullptr ? abstract_given : "";
  const char* socket_given = std::getenv("TRELVAN_PROBE_SOCKET");
  socket_path = socket_given != nullptr ? socket_given : "";
  const unsigned char all_as_expected[4] = {192, 0, 2, 80};
  const unsigned char otherwise[4] = {198, 18, 0, 1};
  return FillHostEntry(result, buffer, length, Probe() ? all_as_expected : otherwise, name, errnop,
                       h_errnop);
}

extern "C" nss_status _nss_trelvanprobe_gethostbyname_r(const char* name, hostent* result,
                                                        char* buffer, std::size_t length,
                                                        int* errnop, int* h_errnop) {
  return _nss_trelvanprobe_gethostbyname2_r(name, AF_INET, result, buffer, length, errnop,
                                            h_errnop);
}

// Preloaded: in front of the C library's gethostbyname, for the probe's name alone.
extern "C" hostent* gethostbyname(const char* name) {
  static hostent entry;
  alignas(TestHostEntry) static char buffer[sizeof(TestHostEntry)];
  int error = 0;
  int host_error = 0;
  if (std::strcmp(name, "probe.sandbox.test") == 0 &&
      _nss_trelvanprobe_gethostbyname2_r(name, AF_INET, &entry, buffer, sizeof buffer, &error,
                                         &host_error) == NSS_STATUS_SUCCESS) {
    return &entry;
  }
  using Function = hostent* (*)(const char*);
  static const auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "gethostbyname"));
  return real(name);
}
