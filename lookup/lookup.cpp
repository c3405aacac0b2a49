// The two lookups' own steps; the frame around them and their failure line are
// lookup/frame.cpp's.
#include "lookup/lookup.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "lookup/frame.h"
#include "lookup/sockets.h"
#include "lookup/text.h"

namespace trelvan {
namespace {

// Why a lookup failed, raised as a bare int to the frame (1 is also the frame's own code
// for a sockets layer that did not start).
constexpr int kNoEntryForName = 1;
constexpr int kNoEntryForAddress = 2;
constexpr int kNameTooLong = 3;

// The host-name buffer of LookupName, terminating zero included.
constexpr std::size_t kHostNameBufferSize = 100;

std::string AddressOfName(const std::string& name) {
  sockets::HostEntry entry;
  // An entry without an IPv4 address to give is no answer to this question.
  if (!sockets::GetHostByName(name.c_str(), &entry) || entry.first_address == nullptr) {
    throw kNoEntryForName;
  }
  // The dotted-decimal text, as the sockets layer makes it.
  return std::string(sockets::InetNtoa(entry.first_address));
}

std::string NameOfAddress(const std::string& address_text) {
  const std::uint32_t address = sockets::InetAddr(address_text.c_str());
  sockets::HostEntry entry;
  if (!sockets::GetHostByAddr(&address, sizeof address, sockets::kAddressFamilyInet, &entry)) {
    throw kNoEntryForAddress;
  }
  // A name that does not fit is refused whole, never cut short.
  if (text::Length(entry.official_name) >= kHostNameBufferSize) throw kNameTooLong;
  char buffer[kHostNameBufferSize];
  text::Copy(buffer, entry.official_name);
  std::string answer = buffer;
  text::UpperCaseInPlace(answer.data());
  return answer;
}

}  // namespace

std::string LookupAddress(std::string name) {
  return RunInFrame(name, [](const std::string& n) { return AddressOfName(n); });
}

std::string LookupName(const std::string& address_text) {
  return RunInFrame(address_text, [](const std::string& a) { return NameOfAddress(a); });
}

}  // namespace trelvan
