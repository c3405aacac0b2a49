// The sockets layer on Windows: Windows Sockets, started at version 1.1 for each lookup.
//
// The last error number is the one Windows Sockets reported right after the layer's most
// recent call, kept here at that moment. Reading it later would not do: raising a failure
// code goes through the C++ runtime's thread-local storage, whose lookups clear the
// thread's error value on the way to the handler.
#include <winsock2.h>

#include <cstring>

#include "lookup/sockets.h"

namespace trelvan::sockets {
namespace {

constexpr WORD kVersion11 = 0x0101;

int last_error = 0;

// Keeps the error number of the call just made, and passes its result on.
template <typename Result>
Result Kept(Result result) {
  last_error = WSAGetLastError();
  return result;
}

}  // namespace

int Startup() {
  WSADATA data;
  return Kept(WSAStartup(kVersion11, &data));
}

void Cleanup() { WSACleanup(); }

int LastError() { return last_error; }

std::uint32_t InetAddr(const char* text) { return inet_addr(text); }

bool GetHostByName(const char* name, HostEntry* entry) {
  return ReadHostEntry(Kept(gethostbyname(name)), entry);
}

bool GetHostByAddr(const void* address, int length, int family, HostEntry* entry) {
  return ReadHostEntry(Kept(gethostbyaddr(static_cast<const char*>(address), length, family)),
                       entry);
}

const char* InetNtoa(const void* address) {
  in_addr in;
  std::memcpy(&in, address, sizeof in);
  return inet_ntoa(in);
}

}  // namespace trelvan::sockets
