// Preloaded (LD_PRELOAD), the probe stands in front of the C library's gethostbyname for
// its own name alone, so that a hosts line that names none of the tests' modules ("files
// dns") can be probed; every other name goes on to the C library's.
#include <dlfcn.h>
#include <netdb.h>

#include <cstring>

#include "tests/e2e/probe/module.h"

extern "C" __attribute__((visibility("default"))) hostent* gethostbyname(const char* name) {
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
