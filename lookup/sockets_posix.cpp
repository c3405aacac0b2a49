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

const char* InetNtoa(const void* address) {
  in_addr in;
  std::memcpy(&in, address, sizeof in);
  return inet_ntoa(in);
}

}  // namespace trelvan::sockets
