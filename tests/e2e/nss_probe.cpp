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

int BindUnixSocket() {
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  if (s < 0) return 202;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const char* path = In("socket");
  if (std::strlen(path) >= sizeof address.sun_path) return 206;
  std::memcpy(address.sun_path, path, std::strlen(path) + 1);
  const int result = Result(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address));
  close(s);
  return result;
}

int ListenOnTcp() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 203;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(47080);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int result = Result(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address));
  if (result == 0) result = Result(listen(s, 1));
  close(s);
  return result;
}

int ConnectToAbstractSocket() {
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  if (s < 0) return 204;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t size = std::strlen(abstract_name);
  if (size + 1 >= sizeof address.sun_path) return 207;
  std::memcpy(address.sun_path + 1, abstract_name, size);
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
  const int result = Result(connect(s, reinterpret_cast<sockaddr*>(&address), length));
  close(s);
  return result;
}

int ConnectOverTcp() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 205;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);  // the test's DNS server
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int result = Result(connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address));
  close(s);
  return result;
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
