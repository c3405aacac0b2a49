// Fuzzes what trelvan does with the bytes it is given: the help switch, the choice between
// the two lookups (made by the C library's own parser), the failure line, and the
// upper-casing of the name the resolver answers with, in several locales.
//
// The input is one byte of settings, then the argument, a zero byte, and the host name
// the resolver is to answer with. The sockets layer is the tests' fake, so nothing is
// looked up. Each run checks the whole output byte for byte where it can be predicted,
// and its shape where it cannot.
#include <arpa/inet.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "lookup/text.h"
#include "tests/expected_usage.h"
#include "tests/fake_sockets.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

const char* const kLocales[] = {"C", "C.UTF-8", "fr_FR.ISO-8859-1", "zh_CN.GBK"};

// Standard output goes to a memory file, read back after each run.
int OutputFile() {
  static const int fd = [] {
    const int memory = memfd_create("trelvan-fuzz-stdout", 0);
    dup2(memory, STDOUT_FILENO);
    return memory;
  }();
  return fd;
}

std::string RunCommandOn(const std::string& argument) {
  const int fd = OutputFile();
  ftruncate(fd, 0);
  lseek(fd, 0, SEEK_SET);
  std::string program = "trelvan";
  std::string arg = argument;
  char* argv[] = {program.data(), arg.data(), nullptr};
  Check(trelvan::RunCommand(2, argv) == trelvan::kExitOk, "exit status");
  std::string out(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
  Check(pread(fd, out.data(), out.size(), 0) == static_cast<ssize_t>(out.size()), "read back");
  return out;
}

bool IsSwitch(const std::string& text) {
  return text.rfind("-?", 0) == 0 || text.rfind("/?", 0) == 0 || text == "--help";
}

// Digits, dots and hyphens are never part of a multibyte character in any character set
// the C library supports, and have no capitals: they stay where they are.
void CheckUpperCased(const std::string& in, const std::string& out) {
  Check(in.size() == out.size(), "upper-casing keeps the length");
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-') {
      Check(out[i] == c, "digits, dots and hyphens stay");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t settings = data[0];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t zero = rest.find('\0');
  const std::string argument = rest.substr(0, zero);
  std::string name = zero == std::string::npos ? "" : rest.substr(zero + 1);
  name = name.c_str();  // a host name ends at its first zero byte

  if (const char* dir = std::getenv("TRELVAN_TEST_LOCPATH")) setenv("LOCPATH", dir, 1);
  setenv("LC_ALL", kLocales[settings % 4], 1);

  // The upper-casing on its own.
  std::string upper = name;
  trelvan::text::UpperCaseInPlace(upper.data());
  CheckUpperCased(name, upper);

  // The whole front end on the argument, against a resolver that answers with the name.
  trelvan::fake::Sockets& sockets = trelvan::fake::ResetSockets();
  sockets.parsed_address = inet_addr(argument.c_str());
  sockets.has_entry = (settings & 0x10) == 0;
  sockets.official_name = name;
  // Entries of an odd shape, as a third party's name-service module may return them.
  sockets.has_official_name = (settings & 0x20) == 0;
  if ((settings & 0x40) != 0) sockets.addresses.clear();
  if ((settings & 0x80) != 0) sockets.address_family = 10;
  sockets.last_error = static_cast<std::int8_t>(settings);
  const std::string error = std::to_string(sockets.last_error);
  const std::string out = RunCommandOn(argument);

  if (IsSwitch(argument)) {
    Check(out == trelvan::expected::UsageText() + "\n", "usage text");
    Check(sockets.calls.empty(), "no lookup for the usage text");
  } else if (argument == "--version") {
    Check(out == std::string("trelvan ") + TRELVAN_TEST_VERSION + "\n", "version line");
    Check(sockets.calls.empty(), "no lookup for the version line");
  } else if (sockets.parsed_address != trelvan::sockets::kNoAddress) {
    Check(sockets.calls.size() == 3 && sockets.calls[1] == "GetHostByAddr", "reverse lookup");
    if (!sockets.has_entry) {
      Check(out == "2 - WSA Error " + error + " Host: " + argument + "\n\n", "code 2 line");
    } else if (!sockets.has_official_name) {
      Check(out == "\n", "no official name reads as an empty one");
    } else if (name.size() >= 100) {
      Check(out == "3 - WSA Error " + error + " Host: " + argument + "\n\n", "code 3 line");
    } else {
      Check(out == upper + "\n", "the capitalised name");
    }
  } else {
    Check(sockets.calls.size() == 3 && sockets.calls[1] == "GetHostByName", "forward lookup");
    Check(sockets.asked_name == argument, "the name asked for");
    if (!sockets.has_entry || sockets.addresses.empty() || sockets.address_family != 2) {
      Check(out == "1 - WSA Error " + error + " Host: " + argument + "\n\n", "code 1 line");
    } else {
      Check(out == "192.0.2.7\n", "the first address");
    }
  }
  return 0;
}
