// A name-service module standing for one of the machine's, built under that module's
// name (TRELVAN_STANDIN_NAME: "sss", "mymachines", or a name the C library takes as a
// path, "dir/mod"), so that the program meets it as it meets the real one: through the
// C library, found where the loader finds it, and needing what the real one needs
// (TRELVAN_STANDIN_NEEDS):
//   unix     a unix socket, as the clients of sssd, avahi-daemon or systemd-resolved
//            make one to reach their service: it answers only where it could make one,
//            else it is unavailable, as the real module is without its service;
//   machine  the state file of systemd-machined, /run/systemd/machines/NAME, which
//            libnss_mymachines reads before it asks the bus: it answers NAME only where
//            it can read that file;
//   nothing  it answers whenever it loads.
// It answers the name TRELVAN_STANDIN_KEY (any name, for "machine") with the address
// 192.0.2.TRELVAN_STANDIN_OCTET, and leaves everything else to the next source.
//
// The C library looks its entry points up as "_nss_" NAME "_" FUNCTION; a name with a
// slash is no C++ name, so each entry point is named by an assembler label.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <nss.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tests/nss_host_entry.h"

// GCC gives the assembler a label as written, and the assembler takes a name with a
// slash only in quotes; clang quotes a name itself where it needs them.
#ifdef __clang__
#define TRELVAN_STANDIN_LABEL(name) name
#else
#define TRELVAN_STANDIN_LABEL(name) "\"" name "\""
#endif
#define TRELVAN_STANDIN_ENTRY(function) \
  __asm__(TRELVAN_STANDIN_LABEL("_nss_" TRELVAN_STANDIN_NAME "_" #function))

namespace {

constexpr const char kNeeds[] = TRELVAN_STANDIN_NEEDS;

bool Is(const char* needs) { return std::strcmp(kNeeds, needs) == 0; }

// Whether what the module needs is there for the name asked: 0 where it is, else the
// error number the real module would be left with.
int Missing(const char* name) {
  if (Is("unix")) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    close(fd);
    return 0;
  }
  if (Is("machine")) {
    char path[256];
    const int length = std::snprintf(path, sizeof path, "/run/systemd/machines/%s", name);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path ||
        std::strchr(name, '/') != nullptr) {
      return ENOENT;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    close(fd);
    return 0;
  }
  return 0;
}

// What the entry points into the caller's buffer.
}  // namespace

extern "C" nss_status StandinByName2(const char* name, int family, hostent* result, char* buffer,
                                     std::size_t length, int* errnop, int* h_errnop)
    TRELVAN_STANDIN_ENTRY(gethostbyname2_r);
extern "C" nss_status StandinByName(const char* name, hostent* result, char* buffer,
                                    std::size_t length, int* errnop, int* h_errnop)
    TRELVAN_STANDIN_ENTRY(gethostbyname_r);

extern "C" nss_status StandinByName2(const char* name, int family, hostent* result, char* buffer,
                                     std::size_t length, int* errnop, int* h_errnop) {
  if (family != AF_INET || std::strlen(name) >= sizeof(TestHostEntry::name) ||
      (!Is("machine") && std::strcmp(name, TRELVAN_STANDIN_KEY) != 0)) {
    *h_errnop = HOST_NOT_FOUND;
    return NSS_STATUS_NOTFOUND;
  }
  const int missing = Missing(name);
  if (missing == ENOENT && Is("machine")) {
    *h_errnop = HOST_NOT_FOUND;
    return NSS_STATUS_NOTFOUND;
  }
  if (missing != 0) {
    *errnop = missing;
    *h_errnop = NO_RECOVERY;
    return NSS_STATUS_UNAVAIL;
  }
  const unsigned char address[4] = {192, 0, 2, TRELVAN_STANDIN_OCTET};
  return FillHostEntry(result, buffer, length, address, name, errnop, h_errnop);
}

extern "C" nss_status StandinByName(const char* name, hostent* result, char* buffer,
                                    std::size_t length, int* errnop, int* h_errnop) {
  return StandinByName2(name, AF_INET, result, buffer, length, errnop, h_errnop);
}
