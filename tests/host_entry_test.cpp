#include <gtest/gtest.h>

#include <string>

#include "lookup/sockets.h"

namespace trelvan::sockets {
namespace {

// The fields of the platform's host entry that the reader uses, laid out as in a struct
// hostent; the platform's own type is only what its name service hands out.
struct PlatformEntry {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;
};

char kName[] = "host.example";
char kFirst[16] = {'\xc0', '\x00', '\x02', '\x07'};
char kSecond[16] = {'\x0a', '\x00', '\x00', '\x01'};
char* kTwoAddresses[] = {kFirst, kSecond, nullptr};
char* kNoAddresses[] = {nullptr};

TEST(ReadHostEntry, NoEntryIsNoAnswer) {
  HostEntry entry;
  EXPECT_FALSE(ReadHostEntry<PlatformEntry>(nullptr, &entry));
}

TEST(ReadHostEntry, TakesTheNameAndTheFirstAddressOnlyFromAnIPv4EntryOfFourByteAddresses) {
  struct Case {
    const char* title;
    PlatformEntry host;
    const char* official_name;
    const void* first_address;
  };
  // clang-format off
  const Case cases[] = {
      {"IPv4", {kName, nullptr, 2, 4, kTwoAddresses}, kName, kFirst},
      {"an empty address list", {kName, nullptr, 2, 4, kNoAddresses}, kName, nullptr},
      {"no address list at all", {kName, nullptr, 2, 4, nullptr}, kName, nullptr},
      {"IPv6", {kName, nullptr, 10, 16, kTwoAddresses}, kName, nullptr},
      {"family 0, 4-byte addresses", {kName, nullptr, 0, 4, kTwoAddresses}, kName, nullptr},
      {"family 23 (Windows' IPv6), 4-byte addresses", {kName, nullptr, 23, 4, kTwoAddresses}, kName, nullptr},
      {"1-byte addresses", {kName, nullptr, 2, 1, kTwoAddresses}, kName, nullptr},
      {"16-byte addresses", {kName, nullptr, 2, 16, kTwoAddresses}, kName, nullptr},
      {"no official name", {nullptr, nullptr, 2, 4, kTwoAddresses}, "", kFirst},
  };
  // clang-format on
  for (const Case& c : cases) {
    HostEntry entry;
    entry.first_address = &entry;  // stale, from an earlier call
    ASSERT_TRUE(ReadHostEntry(&c.host, &entry)) << c.title;
    ASSERT_NE(entry.official_name, nullptr) << c.title;
    EXPECT_EQ(std::string(entry.official_name), c.official_name) << c.title;
    EXPECT_EQ(entry.first_address, c.first_address) << c.title;
  }
}

}  // namespace
}  // namespace trelvan::sockets
