#include "tests/fake_sockets.h"

#include <cstring>

namespace trelvan {
namespace fake {
namespace {

Sockets state;

// The storage handed out to callers, as the real layer's static host entry would be.
char name_storage[512];
unsigned char address_storage[4];
char dotted_storage[16];

void Scribble() {
  std::memset(name_storage, 'X', sizeof name_storage - 1);
  name_storage[sizeof name_storage - 1] = '\0';
  std::memset(address_storage, 0xEE, sizeof address_storage);
  std::strcpy(dotted_storage, "0.0.0.0");
}

bool FillEntry(sockets::HostEntry* entry) {
  if (!state.has_entry) return false;
  std::strncpy(name_storage, state.official_name.c_str(), sizeof name_storage - 1);
  name_storage[sizeof name_storage - 1] = '\0';
  std::memcpy(address_storage, state.first_address, sizeof address_storage);
  entry->official_name = name_storage;
  entry->first_address = address_storage;
  return true;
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
  std::strcpy(fake::dotted_storage, dotted.c_str());
  return fake::dotted_storage;
}

}  // namespace sockets
}  // namespace trelvan
