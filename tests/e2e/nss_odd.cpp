// A name-service module for the end-to-end tests: it answers with host entries of the odd
// shapes that a third party's module may hand back, so that the real binary meets them
// through the C library as it would on a user's machine. netns.sh names it on the hosts
// line of the test namespace ("hosts: files trelvanodd dns"); a case loads it by putting
// this library's folder in LD_LIBRARY_PATH. It answers only for the names and addresses
// below and leaves everything else to the next source.
//
// Built a second time under the name of a module the sandbox knows needs no socket
// (TRELVAN_ODD_MODULE=myhostname, libnss_myhostname.so.2), it stands for such a module
// found outside the system's folders, which the lookup must still load.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <nss.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#ifndef TRELVAN_ODD_MODULE
#define TRELVAN_ODD_MODULE trelvanodd
#endif
#define TRELVAN_ENTRY_OF(module, function) _nss_##module##_##function
#define TRELVAN_ENTRY(module, function) TRELVAN_ENTRY_OF(module, function)
#define ODD(function) TRELVAN_ENTRY(TRELVAN_ODD_MODULE, function)

namespace {

struct Answer {
  const char* key;   // the name asked for, or the dotted address
  const char* name;  // the official name, or null for none
  int family;
  int length;
  unsigned char address[16];
  bool has_address;
};

// clang-format off
const Answer kForward[] = {
    {"no-address.odd.test", "no-address.odd.test", AF_INET, 4, {}, false},
    {"ipv6.odd.test", "ipv6.odd.test", AF_INET6, 16, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
    {"one-byte.odd.test", "one-byte.odd.test", AF_INET, 1, {192}, true},
    {"no-name.odd.test", nullptr, AF_INET, 4, {192, 0, 2, 77}, true},
    {"family-0.odd.test", "family-0.odd.test", 0, 4, {192, 0, 2, 78}, true},
    {"family-23.odd.test", "family-23.odd.test", 23, 4, {192, 0, 2, 79}, true},
};
const Answer kReverse[] = {
    {"203.0.113.1", nullptr, AF_INET, 4, {203, 0, 113, 1}, true},
    {"203.0.113.2", "Other-Family.odd.test", AF_INET6, 16, {0x20, 0x01, 0x0d, 0xb8}, true},
    {"203.0.113.3", "Family-0.odd.test", 0, 4, {203, 0, 113, 3}, true},
    {"203.0.113.4", "Family-23.odd.test", 23, 4, {203, 0, 113, 4}, true},
};
// clang-format on

// What the entry points into the caller's buffer.
struct Storage {
  char* aliases[1];
  char* addresses[2];
  unsigned char address[16];
  char name[64];
};

nss_status Fill(const Answer& answer, hostent* result, char* buffer, std::size_t length,
                int* errnop, int* h_errnop) {
  if (length < sizeof(Storage)) {
    *errnop = ERANGE;
    *h_errnop = NETDB_INTERNAL;
    return NSS_STATUS_TRYAGAIN;
  }
  auto* storage = reinterpret_cast<Storage*>(buffer);
  std::memset(storage, 0, sizeof *storage);
  std::memcpy(storage->address, answer.address, sizeof storage->address);
  storage->addresses[0] = answer.has_address ? reinterpret_cast<char*>(storage->address) : nullptr;
  result->h_name = nullptr;
  if (answer.name != nullptr) {
    std::strncpy(storage->name, answer.name, sizeof storage->name - 1);
    result->h_name = storage->name;
  }
  result->h_aliases = storage->aliases;
  result->h_addrtype = answer.family;
  result->h_length = answer.length;
  result->h_addr_list = storage->addresses;
  return NSS_STATUS_SUCCESS;
}

nss_status NotFound(int* h_errnop) {
  *h_errnop = HOST_NOT_FOUND;
  return NSS_STATUS_NOTFOUND;
}

}  // namespace

extern "C" nss_status ODD(gethostbyname2_r)(const char* name, int /*family*/, hostent* result,
                                            char* buffer, std::size_t length, int* errnop,
                                            int* h_errnop) {
  for (const Answer& answer : kForward) {
    if (std::strcmp(name, answer.key) == 0) {
      return Fill(answer, result, buffer, length, errnop, h_errnop);
    }
  }
  return NotFound(h_errnop);
}

extern "C" nss_status ODD(gethostbyname_r)(const char* name, hostent* result, char* buffer,
                                           std::size_t length, int* errnop, int* h_errnop) {
  return ODD(gethostbyname2_r)(name, AF_INET, result, buffer, length, errnop, h_errnop);
}

extern "C" nss_status ODD(gethostbyaddr_r)(const void* address, socklen_t size, int family,
                                           hostent* result, char* buffer, std::size_t length,
                                           int* errnop, int* h_errnop) {
  if (family != AF_INET || size != 4) return NotFound(h_errnop);
  for (const Answer& answer : kReverse) {
    in_addr key;
    if (inet_aton(answer.key, &key) != 0 && std::memcmp(&key, address, 4) == 0) {
      return Fill(answer, result, buffer, length, errnop, h_errnop);
    }
  }
  return NotFound(h_errnop);
}
