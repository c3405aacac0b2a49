/* One IPv4 host entry written into the caller's buffer, as a name-service module hands it
   back: for the tests' own modules (tests/e2e/nss_probe.cpp, tests/e2e/nss_standin.cpp,
   tests/oracle/nss_oracle.c). C as well as C++. */
#ifndef TRELVAN_TESTS_NSS_HOST_ENTRY_H_
#define TRELVAN_TESTS_NSS_HOST_ENTRY_H_

#include <errno.h>
#include <netdb.h>
#include <nss.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

/* What the entry points at, in the caller's buffer. */
struct TestHostEntry {
  char* aliases[1];
  char* addresses[2];
  unsigned char address[4];
  char name[96];
};

/* `name` (cut to what fits) and `address` in `buffer`, and `result` pointing at them; where
   the buffer is too small, TRYAGAIN with ERANGE, on which the C library offers a larger
   one. */
static inline enum nss_status FillHostEntry(struct hostent* result, char* buffer, size_t length,
                                            const unsigned char address[4], const char* name,
                                            int* errnop, int* h_errnop) {
  if (length < sizeof(struct TestHostEntry)) {
    *errnop = ERANGE;
    *h_errnop = NETDB_INTERNAL;
    return NSS_STATUS_TRYAGAIN;
  }
  struct TestHostEntry* entry = (struct TestHostEntry*)(void*)buffer;
  memset(entry, 0, sizeof *entry);
  memcpy(entry->address, address, sizeof entry->address);
  snprintf(entry->name, sizeof entry->name, "%s", name);
  entry->addresses[0] = (char*)entry->address;
  result->h_name = entry->name;
  result->h_aliases = entry->aliases;
  result->h_addrtype = AF_INET;
  result->h_length = 4;
  result->h_addr_list = entry->addresses;
  return NSS_STATUS_SUCCESS;
}

#endif /* TRELVAN_TESTS_NSS_HOST_ENTRY_H_ */
