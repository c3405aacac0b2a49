// The sockets layer on POSIX systems: the C library's resolver calls. There is nothing to
// start or stop, and the last error number is the resolver's own h_errno.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

#include "lookup/sockets.h"

namespace trelvan::sockets {

int Startup() { return 0; }

void Cleanup() {}

int LastError() { return h_errno; }

std::uint32_t InetAddr(const char* text) { return inet_addr(text); }

bool GetHostByName(const char* name, HostEntry* entry) {
  return ReadHostEntry(gethostbyname(name), entry);
}

bool GetHostByAddr(const void* address, int length, int family, HostEntry* entry) {
  return ReadHostEntry(gethostbyaddr(address, static_cast<socklen_t>(length), family), entry);
}

// Written out rather than taken from the C library's inet_ntoa, which formats with
// snprintf: the same text (decimal, no leading zeros), for a small part of the
// instructions, and one symbol less for the loader to bind.
const char* InetNtoa(const void* address) {
  static char text[sizeof "255.255.255.255"];
  unsigned char bytes[4];
  std::memcpy(bytes, address, sizeof bytes);
  char* p = text;
  for (int i = 0; i < 4; ++i) {
    unsigned value = bytes[i];
    if (value >= 100) *p++ = static_cast<char>('0' + value / 100);
    if (value >= 10) *p++ = static_cast<char>('0' + value / 10 % 10);
    *p++ = static_cast<char>('0' + value % 10);
    *p++ = i < 3 ? '.' : '\0';
  }
  return text;
}

}  // namespace trelvan::sockets
