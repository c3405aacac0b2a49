// A name-service module for the end-to-end tests that tries, from inside the lookup, what
// the program gives up before it (doc/sandbox.md), and checks that what a lookup needs is
// still there.
//
// netns.sh names it on the hosts line of the test namespace; a case loads it by putting
// this library's folder in LD_LIBRARY_PATH, or preloads it (probe/interposer.cpp). What
// the case expects is read from its TRELVAN_PROBE_* variables (probe/expectation.h); the
// attempts are in probe/, a file a job, and judged by probe/judge.cpp.
//
// It answers only for "probe.sandbox.test": 192.0.2.80 when every attempt was refused as
// expected and everything kept still works, and 198.18.0.1 otherwise, with a line on
// standard error for each attempt that went otherwise (the runner fails a case on any
// line there).
#include <netdb.h>
#include <nss.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "tests/e2e/probe/attempt.h"
#include "tests/e2e/probe/module.h"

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
  const unsigned char all_as_expected[4] = {192, 0, 2, 80};
  const unsigned char otherwise[4] = {198, 18, 0, 1};
  return FillHostEntry(result, buffer, length, probe::Probe() ? all_as_expected : otherwise, name,
                       errnop, h_errnop);
}

extern "C" nss_status _nss_trelvanprobe_gethostbyname_r(const char* name, hostent* result,
                                                        char* buffer, std::size_t length,
                                                        int* errnop, int* h_errnop) {
  return _nss_trelvanprobe_gethostbyname2_r(name, AF_INET, result, buffer, length, errnop,
                                            h_errnop);
}
