// The sockets layer: the few calls through which the lookups reach the name service.
//
// Each platform has its own source behind this header (sockets_posix.cpp on Linux and the
// BSDs, sockets_windows.cpp on Windows); the build compiles exactly one of them. The tests
// link a fake in their place to reach outcomes the real name service will not produce on
// demand.
#ifndef TRELVAN_LOOKUP_SOCKETS_H_
#define TRELVAN_LOOKUP_SOCKETS_H_

#include <cstdint>

namespace trelvan::sockets {

// What InetAddr returns for text it does not accept. It is also the value of
// "255.255.255.255", which the parser therefore cannot tell from a rejection.
inline constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;

// The IPv4 address family, as GetHostByAddr expects it on every platform.
inline constexpr int kAddressFamilyInet = 2;

// What the lookups read of a host entry. Both pointers refer to storage that the sockets
// layer owns: it may be overwritten by the next call into the layer and is gone once the
// layer stops, so a caller copies what it keeps straight away.
struct HostEntry {
  const char* official_name = "";       // never null: an entry without one has ""
  const void* first_address = nullptr;  // 4 bytes, IPv4; null when the entry has none
};

// For the platform sources: reads what the lookups need of the platform's own host entry
// (a struct hostent on every platform). Returns false when there is none.
//
// The entry may come from any name-service module the system is configured with, so its
// shape is checked rather than trusted: the first address is taken only from an IPv4
// entry with 4-byte addresses and a non-empty list, and a missing official name reads as
// an empty one.
template <typename PlatformHostEntry>
bool ReadHostEntry(const PlatformHostEntry* host, HostEntry* entry) {
  if (host == nullptr) return false;
  entry->official_name = host->h_name != nullptr ? host->h_name : "";
  entry->first_address = nullptr;
  if (host->h_addrtype == kAddressFamilyInet && host->h_length == 4 &&
      host->h_addr_list != nullptr) {
    entry->first_address = host->h_addr_list[0];
  }
  return true;
}

// Starts the layer, asking for version 1.1. Returns 0 on success, anything else on failure.
int Startup();

// Stops the layer. Called once after every Startup, whatever its result.
void Cleanup();

// The layer's last error number, as it comes.
int LastError();

// The classic dotted IPv4 parser: the address in network byte order for text it accepts
// (including the short, octal and hexadecimal forms), kNoAddress for anything else. Needs
// no Startup.
std::uint32_t InetAddr(const char* text);

// Asks the name service for the host entry of a name. Returns false when it has none.
bool GetHostByName(const char* name, HostEntry* entry);

// Asks the name service for the host entry of an address, given as `length` bytes of
// address family `family`. Returns false when it has none.
bool GetHostByAddr(const void* address, int length, int family, HostEntry* entry);

// The dotted-decimal text of a 4-byte IPv4 address, in storage the layer owns.
const char* InetNtoa(const void* address);

}  // namespace trelvan::sockets

#endif  // TRELVAN_LOOKUP_SOCKETS_H_
