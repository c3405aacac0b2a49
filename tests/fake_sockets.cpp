/*
 * Answers the lookups' socket calls from one shared state object and records in it what was asked.
 * Both host lookups go through FillEntry, which lays the configured answer out in static buffers
 * and lets sockets::ReadHostEntry turn it into the caller's HostEntry. Cleanup overwrites those
 * buffers, so a caller must copy a name or address before it stops the layer.
 */
#include "tests/fake_sockets.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace trelvan {
namespace fake {
namespace {

Sockets state;

// The storage handed out to callers, as the real layer's static host entry would be.
struct PlatformHostEntry {
  char* h_name;
  char** h_aliases;
  int h_addrtype;
  int h_length;
  char** h_addr_list;
};

char name_storage[512];
// Holds sixteen 4-byte addresses, of which at most fifteen are listed, since address_list keeps
// its last slot for the null.
unsigned char address_storage[64];
char* address_list[16];
char dotted_storage[16];
PlatformHostEntry host_storage;

void Scribble() {
  std::memset(name_storage, 'X', sizeof name_storage - 1);
  name_storage[sizeof name_storage - 1] = '\0';
  // An address read too late comes out as 238.238.238.238.
  std::memset(address_storage, 0xEE, sizeof address_storage);
  std::strcpy(dotted_storage, "0.0.0.0");
}

bool FillEntry(sockets::HostEntry* entry) {
  if (state.throw_out_of_memory) throw std::bad_alloc();
  // The type is spelt out because a bare nullptr gives the template nothing to deduce it from.
  if (!state.has_entry) return sockets::ReadHostEntry<PlatformHostEntry>(nullptr, entry);
  std::strncpy(name_storage, state.official_name.c_str(), sizeof name_storage - 1);
  name_storage[sizeof name_storage - 1] = '\0';
  const std::size_t size = std::min(state.addresses.size(), sizeof address_storage);
  std::memcpy(address_storage, state.addresses.data(), size);
  // The list ends with a null pointer, as the platform's does.
  std::size_t count = 0;
  // A length of zero or less would keep the loop below from advancing properly, so it steps by one
  // byte instead.
  const std::size_t step = state.address_length > 0 ? state.address_length : 1;
  // An incomplete last address is left out: 8 bytes at length 4 give two entries, 4 bytes at
  // length 16 give none.
  for (std::size_t at = 0; at + step <= size && count + 1 < std::size(address_list); at += step) {
    address_list[count++] = reinterpret_cast<char*>(address_storage + at);
  }
  address_list[count] = nullptr;
  host_storage = {state.has_official_name ? name_storage : nullptr, nullptr, state.address_family,
                  state.address_length, address_list};
  return sockets::ReadHostEntry(&host_storage, entry);
}

}  // namespace

Sockets& ResetSockets() {
  state = Sockets();
  Scribble();
  return state;
}

}  // namespace fake

namespace sockets {

using fake::state;

int Startup() {
  state.calls.push_back("Startup");
  return state.startup_result;
}

void Cleanup() {
  state.calls.push_back("Cleanup");
  fake::Scribble();
}

int LastError() { return state.last_error; }

// Returns the preset value whatever the text says, and leaves no mark in calls, so expected call
// lists omit it.
std::uint32_t InetAddr(const char* text) {
  state.parsed_text = text;
  return state.parsed_address;
}

bool GetHostByName(const char* name, HostEntry* entry) {
  state.calls.push_back("GetHostByName");
  state.asked_name = name;
  return fake::FillEntry(entry);
}

bool GetHostByAddr(const void* address, int length, int family, HostEntry* entry) {
  state.calls.push_back("GetHostByAddr");
  const auto* bytes = static_cast<const unsigned char*>(address);
  state.asked_address.assign(bytes, bytes + length);
  state.asked_family = family;
  return fake::FillEntry(entry);
}

const char* InetNtoa(const void* address) {
  const auto* b = static_cast<const unsigned char*>(address);
  std::string dotted = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                       std::to_string(b[2]) + "." + std::to_string(b[3]);
  // Each call reuses the one buffer, so a second call changes the text behind an earlier result.
  std::strcpy(fake::dotted_storage, dotted.c_str());
  return fake::dotted_storage;
}

}  // namespace sockets
}  // namespace trelvan
