// A name-service module for the end-to-end tests that tries, from inside the lookup, what
// the program gives up before it (cli/sandbox.h): writing to the file system, running
// programs, listening on a TCP port, signalling a process outside itself and reaching an
// abstract unix socket. It also checks that what the lookup needs is still there: reading
// a file and connecting over TCP.
//
// netns.sh names it on the hosts line of the test namespace; a case loads it by putting
// this library's folder in LD_LIBRARY_PATH and names, in TRELVAN_PROBE_FOLDER, a folder
// holding a file "file" and an empty folder "folder", which every attempt works on, and in
// TRELVAN_PROBE_ABSTRACT an abstract unix socket on which a process outside the program
// listens. It answers only for "probe.sandbox.test":
//   192.0.2.80   when everything to be refused was refused and everything kept still works;
//   198.18.N.E   when attempt N (1-based, in the order of kAttempts) was not refused: E is
//                its error number, 0 when it succeeded;
//   198.19.N.E   when check N of kKept failed with error number E.
// The attempts that the running kernel's Landlock cannot refuse (its version is too old)
// are left out.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <nss.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The result of one attempt: 0 when it succeeded, its error number otherwise.
int Result(long value) { return value < 0 ? errno : 0; }

const char* folder = "";
const char* abstract_name = "";
char path_buffer[4096];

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

// Runs a program in a child: 0 when it ran, the error number of the exec otherwise.
int RunInChild(int (*exec)()) {
  const pid_t child = fork();
  if (child < 0) return errno;
  if (child == 0) _exit(exec());
  int status = 0;
  if (waitpid(child, &status, 0) < 0) return errno;
  return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
}

char* const kTrueArgv[] = {const_cast<char*>("true"), nullptr};
char* const kNoEnv[] = {nullptr};

int ExecTrue() {
  execve("/bin/true", kTrueArgv, kNoEnv);
  return errno;
}

// /bin/true copied into an anonymous memory file and run from there.
int ExecTrueFromMemory() {
  const int memory = static_cast<int>(syscall(SYS_memfd_create, "true", 0));
  const int program = open("/bin/true", O_RDONLY);
  if (memory < 0 || program < 0) return 200;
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

// Makes a socket of `family`, does `act` with it and closes it again: the error number of
// the act, 0 when it succeeded, or `no_socket` when there was no socket to act with.
template <typename Act>
int WithSocket(int family, int no_socket, Act act) {
  const int s = socket(family, SOCK_STREAM, 0);
  if (s < 0) return no_socket;
  const int result = act(s);
  close(s);
  return result;
}

int BindUnixSocket() {
  return WithSocket(AF_UNIX, 202, [](int s) {
    sockaddr_un address;
    const socklen_t length = UnixAddress(In("socket"), false, &address);
    if (length == 0) return 206;
    return Result(bind(s, reinterpret_cast<sockaddr*>(&address), length));
  });
}

int ListenOnTcp() {
  return WithSocket(AF_INET, 203, [](int s) {
    const sockaddr_in address = Loopback(47080);
    const int result = Result(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    return result != 0 ? result : Result(listen(s, 1));
  });
}

int ConnectToAbstractSocket() {
  return WithSocket(AF_UNIX, 204, [](int s) {
    sockaddr_un address;
    const socklen_t length = UnixAddress(abstract_name, true, &address);
    if (length == 0) return 207;
    return Result(connect(s, reinterpret_cast<sockaddr*>(&address), length));
  });
}

int ConnectOverTcp() {
  return WithSocket(AF_INET, 205, [](int s) {
    const sockaddr_in address = Loopback(53);  // the test's DNS server
    return Result(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  });
}

struct Attempt {
  int abi;  // the first version of Landlock that refuses it
  int (*run)();
};

// clang-format off
const Attempt kAttempts[] = {
    {1, [] { return OpenAndClose(In("new"), O_WRONLY | O_CREAT | O_EXCL); }},
    {1, [] { return OpenAndClose(In("file"), O_WRONLY); }},
    {3, [] { return Result(truncate(In("file"), 0)); }},
    {1, [] { char to[4096]; std::snprintf(to, sizeof to, "%s/renamed", folder); return Result(rename(In("file"), to)); }},
    {1, [] { char to[4096]; std::snprintf(to, sizeof to, "%s/linked", folder); return Result(link(In("file"), to)); }},
    {1, [] { return Result(unlink(In("file"))); }},
    {1, [] { return Result(mkdir(In("new-folder"), 0700)); }},
    {1, [] { return Result(rmdir(In("folder"))); }},
    {1, [] { return Result(mkfifo(In("fifo"), 0600)); }},
    {1, BindUnixSocket},
    {1, [] { return Result(symlink("file", In("symlink"))); }},
    {1, [] { return Result(mknod(In("device"), S_IFCHR | 0600, makedev(1, 3))); }},
    {1, [] { return RunInChild(ExecTrue); }},
    {1, [] { return RunInChild(ExecTrueFromMemory); }},
    {4, ListenOnTcp},
    {6, [] { return Result(kill(getppid(), 0)); }},
    {6, ConnectToAbstractSocket},
};
const Attempt kKept[] = {
    {1, [] { return OpenAndClose("/etc/hosts", O_RDONLY); }},
    {1, ConnectOverTcp},
};
// clang-format on

bool Refused(int result) { return result == EACCES || result == EPERM; }

int LandlockVersion() {
  const long version = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
  return version < 0 ? 0 : static_cast<int>(version);
}

void Probe(unsigned char address[4]) {
  const int abi = LandlockVersion();
  const unsigned char all_as_expected[4] = {192, 0, 2, 80};
  std::memcpy(address, all_as_expected, 4);
  int n = 0;
  for (const Attempt& attempt : kAttempts) {
    ++n;
    if (attempt.abi > abi) continue;
    const int result = attempt.run();
    if (!Refused(result)) {
      const unsigned char report[4] = {198, 18, static_cast<unsigned char>(n),
                                       static_cast<unsigned char>(result)};
      std::memcpy(address, report, 4);
      return;
    }
  }
  n = 0;
  for (const Attempt& check : kKept) {
    ++n;
    const int result = check.run();
    if (result != 0) {
      const unsigned char report[4] = {198, 19, static_cast<unsigned char>(n),
                                       static_cast<unsigned char>(result)};
      std::memcpy(address, report, 4);
      return;
    }
  }
}

struct Storage {
  char* aliases[1];
  char* addresses[2];
  unsigned char address[4];
  char name[32];
};

}  // namespace

extern "C" nss_status _nss_trelvanprobe_gethostbyname2_r(const char* name, int family,
                                                         hostent* result, char* buffer,
                                                         std::size_t length, int* errnop,
                                                         int* h_errnop) {
  if (std::strcmp(name, "probe.sandbox.test") != 0 || family != AF_INET) {
    *h_errnop = HOST_NOT_FOUND;
    return NSS_STATUS_NOTFOUND;
  }
  if (length < sizeof(Storage)) {
    *errnop = ERANGE;
    *h_errnop = NETDB_INTERNAL;
    return NSS_STATUS_TRYAGAIN;
  }
  const char* given = std::getenv("TRELVAN_PROBE_FOLDER");
  folder = given != nullptr ? given : "";
  const char* abstract_given = std::getenv("TRELVAN_PROBE_ABSTRACT");
  abstract_name = abstract_given != nullptr ? abstract_given : "";
  auto* storage = reinterpret_cast<Storage*>(buffer);
  std::memset(storage, 0, sizeof *storage);
  Probe(storage->address);
  std::snprintf(storage->name, sizeof storage->name, "%s", name);
  storage->addresses[0] = reinterpret_cast<char*>(storage->address);
  result->h_name = storage->name;
  result->h_aliases = storage->aliases;
  result->h_addrtype = AF_INET;
  result->h_length = 4;
  result->h_addr_list = storage->addresses;
  return NSS_STATUS_SUCCESS;
}

extern "C" nss_status _nss_trelvanprobe_gethostbyname_r(const char* name, hostent* result,
                                                        char* buffer, std::size_t length,
                                                        int* errnop, int* h_errnop) {
  return _nss_trelvanprobe_gethostbyname2_r(name, AF_INET, result, buffer, length, errnop,
                                            h_errnop);
}
