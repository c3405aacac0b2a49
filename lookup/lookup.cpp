#include "lookup/lookup.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "lookup/output.h"
#include "lookup/sockets.h"
#include "lookup/text.h"

namespace trelvan {
namespace {

// Why a lookup failed. Raised as a bare int inside a lookup and caught by the same lookup.
constexpr int kSocketsDidNotStart = 1;
constexpr int kNoEntryForName = 1;
constexpr int kNoEntryForAddress = 2;
constexpr int kNameTooLong = 3;

// The host-name buffer of LookupName, terminating zero included.
constexpr std::size_t kHostNameBufferSize = 100;

// Built at its final size at once: the argument may be long (up to what the command line
// holds), and a line that grew as it was built would copy it again at each step.
std::string FailureLine(int code, int error_number, const std::string& argument) {
  constexpr char kError[] = " - WSA Error ";
  constexpr char kHost[] = " Host: ";
  const std::string code_text = std::to_string(code);
  const std::string error_text = std::to_string(error_number);
  std::string line;
  line.reserve(code_text.size() + sizeof kError - 1 + error_text.size() + sizeof kHost - 1 +
               argument.size() + 1);
  line += code_text;
  line += kError;
  line += error_text;
  line += kHost;
  line += argument;
  line += '\n';
  return line;
}

// Stops the sockets layer when the frame is left, after every outcome.
class SocketsStopper {
 public:
  SocketsStopper() = default;
  SocketsStopper(const SocketsStopper&) = delete;
  SocketsStopper& operator=(const SocketsStopper&) = delete;
  ~SocketsStopper() { sockets::Cleanup(); }
};

// The frame around both lookups: starts the sockets layer, runs the lookup's own steps,
// turns a raised code into the failure line, stops the layer, prints the failure line and
// returns the answer (empty after a failure). The steps copy whatever they take from the
// layer, since it is gone once the layer stops.
template <typename Steps>
std::string RunInFrame(const std::string& argument, Steps steps) {
  std::string answer;
  std::string failure;
  {
    const SocketsStopper stopper;
    try {
      if (sockets::Startup() != 0) throw kSocketsDidNotStart;
      answer = steps();
    } catch (int code) {
      failure = FailureLine(code, sockets::LastError(), argument);
    }
  }
  if (!failure.empty()) WriteOutput(failure);
  return answer;
}

}  // namespace

std::string LookupAddress(std::string name) {
  return RunInFrame(name, [&name] {
    sockets::HostEntry entry;
    // An entry without an IPv4 address to give is no answer to this question.
    if (!sockets::GetHostByName(name.c_str(), &entry) || entry.first_address == nullptr) {
      throw kNoEntryForName;
    }
    return std::string(sockets::InetNtoa(entry.first_address));
  });
}

std::string LookupName(const std::string& address_text) {
  return RunInFrame(address_text, [&address_text] {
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
  });
}

}  // namespace trelvan
