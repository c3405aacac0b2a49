/*
 * Calls LookupAddress and LookupName directly, with the fake sockets layer answering, and checks
 * the returned text, the printed text and the exact sequence of layer calls. A test configures
 * sockets_, runs one lookup inside Capture, then compares the outcome with what the fake recorded.
 * Success prints nothing here, because printing the answer is left to the caller; a failure
 * returns an empty answer and prints one line. The failure table feeds a parameterised test built
 * on the same fixture, so its cases start from the same defaults.
 */
#include "lookup/lookup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/fake_sockets.h"
#include "tests/test_locale.h"

namespace trelvan {
namespace {

using Calls = std::vector<std::string>;

// Both parts are needed to tell results apart: an empty answer with nothing printed is an empty
// host name, while an empty answer with a line printed is a failure.
struct Outcome {
  std::string answer;
  std::string printed;
};

Outcome Capture(const std::function<std::string()>& lookup) {
  testing::internal::CaptureStdout();
  Outcome outcome;
  outcome.answer = lookup();
  // Also ends the capture, which has to happen before another one can start.
  outcome.printed = testing::internal::GetCapturedStdout();
  return outcome;
}

// Copies the bytes in the order given, so the value has network byte order in memory on any
// machine. On a little-endian one, 127, 0, 0, 1 becomes the number 0x0100007f.
std::uint32_t AddressOf(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  const unsigned char bytes[4] = {a, b, c, d};
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

class LookupTest : public testing::Test {
 protected:
  void SetUp() override { testing_locale::UseCLocale(); }
  fake::Sockets& sockets_ = fake::ResetSockets();
};

TEST_F(LookupTest, LookupAddressGivesFirstAddressCopiedBeforeTheStop) {
  sockets_.addresses = {10, 1, 2, 3, 10, 9, 9, 9};

  const Outcome outcome = Capture([] { return LookupAddress("Some.Host"); });

  // The fake overwrites what it handed out when it stops; a late copy reads 0.0.0.0.
  EXPECT_EQ(outcome.answer, "10.1.2.3");
  EXPECT_EQ(outcome.printed, "");
  EXPECT_EQ(sockets_.asked_name, "Some.Host");
  EXPECT_EQ(sockets_.calls, (Calls{"Startup", "GetHostByName", "Cleanup"}));
}

TEST_F(LookupTest, LookupNameAsksForTheFourAddressBytesAndCapitalisesTheWholeName) {
  sockets_.parsed_address = AddressOf(127, 0, 0, 1);
  sockets_.official_name = "Mixed-Case.host-01.Example.org";

  const Outcome outcome = Capture([] { return LookupName("127.1"); });

  EXPECT_EQ(outcome.answer, "MIXED-CASE.HOST-01.EXAMPLE.ORG");
  EXPECT_EQ(outcome.printed, "");
  EXPECT_EQ(sockets_.parsed_text, "127.1");
  EXPECT_EQ(sockets_.asked_address, (std::vector<unsigned char>{127, 0, 0, 1}));
  // The fake starts with -1 here, so 2, the IPv4 family, must really have been passed.
  EXPECT_EQ(sockets_.asked_family, 2);
  EXPECT_EQ(sockets_.calls, (Calls{"Startup", "GetHostByAddr", "Cleanup"}));
}

TEST_F(LookupTest, LookupNameAcceptsA99ByteNameWhole) {
  // 95 + 4 = 99 bytes, the longest name accepted; k100Bytes below tries one more. parsed_address
  // stays at kNoAddress, and LookupName is still expected to make the reverse lookup, since
  // choosing between the two lookups is the caller's part.
  sockets_.official_name = std::string(95, 'a') + ".org";

  const Outcome outcome = Capture([] { return LookupName("10.0.0.1"); });

  EXPECT_EQ(outcome.answer, std::string(95, 'A') + ".ORG");
  EXPECT_EQ(outcome.printed, "");
}

TEST_F(LookupTest, LookupNameGivesEmptyAnswerAndNoFailureForAnEmptyName) {
  sockets_.official_name = "";

  const Outcome outcome = Capture([] { return LookupName("10.0.0.1"); });

  EXPECT_EQ(outcome.answer, "");
  EXPECT_EQ(outcome.printed, "");
  EXPECT_EQ(sockets_.calls.back(), "Cleanup");
}

TEST_F(LookupTest, LookupNameTakesAnEntryWithoutOfficialNameAsAnEmptyName) {
  // The fake then hands over a null h_name, which ReadHostEntry turns into an empty string, so the
  // result matches that of an empty name.
  sockets_.has_official_name = false;

  const Outcome outcome = Capture([] { return LookupName("10.0.0.1"); });

  EXPECT_EQ(outcome.answer, "");
  EXPECT_EQ(outcome.printed, "");
}

TEST_F(LookupTest, LookupNameReadsOnlyTheNameOfTheEntry) {
  // The address list of a reverse answer is not used, whatever its shape.
  sockets_.address_family = 10;
  // With family 10 and length 16 the entry yields no first address. LookupAddress refuses such an
  // entry with code 1, but the reverse lookup must still give the name.
  sockets_.address_length = 16;
  sockets_.addresses.assign(16, 0x20);

  EXPECT_EQ(Capture([] { return LookupName("10.0.0.1"); }).answer, "HOST.EXAMPLE");
}

enum class Which { kAddress, kName };

struct FailureCase {
  // Doubles as the test's name, so it must be unique and hold just letters, digits and
  // underscores.
  const char* title;
  Which lookup;
  std::string argument;
  int startup_result;
  bool has_entry;
  std::string official_name;
  // Kept apart from startup_result because the printed number comes from LastError:
  // NameStartupFails has Startup return 10091 and expects 10092 in the line.
  int last_error;
  std::string printed;
  Calls calls;
};

// GoogleTest finds this overload by argument type and shows the title where it would otherwise
// dump the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.title; }

class LookupFailureTest : public LookupTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(LookupFailureTest, PrintsOneFailureLineStopsOnceAndAnswersNothing) {
  const FailureCase& c = GetParam();
  sockets_.startup_result = c.startup_result;
  sockets_.has_entry = c.has_entry;
  sockets_.official_name = c.official_name;
  sockets_.last_error = c.last_error;

  // Capturing c by reference is fine because Capture runs the lambda before it returns.
  const Outcome outcome = Capture([&c] {
    return c.lookup == Which::kAddress ? LookupAddress(c.argument) : LookupName(c.argument);
  });

  EXPECT_EQ(outcome.answer, "");
  EXPECT_EQ(outcome.printed, c.printed);
  // Comparing the whole list shows that a failed Startup is followed by no lookup, yet still by
  // exactly one Cleanup.
  EXPECT_EQ(sockets_.calls, c.calls);
}

// 96 + 4 = 100 bytes, the shortest name refused. It has to stay above kFailureCases, which copies
// it during static initialisation: objects in one source file are initialised in order of
// definition.
const std::string k100Bytes = std::string(96, 'n') + ".org";

// clang-format off
const FailureCase kFailureCases[] = {
    // title, lookup, argument, startup result, has entry, official name, last error,
    // what is printed, the calls into the sockets layer
    {"AddressStartupFails", Which::kAddress, "some.host", 10091, true, "x", 10091,
     "1 - WSA Error 10091 Host: some.host\n", {"Startup", "Cleanup"}},
    {"NameStartupFails", Which::kName, "10.0.0.1", 10091, true, "x", 10092,
     "1 - WSA Error 10092 Host: 10.0.0.1\n", {"Startup", "Cleanup"}},
    {"AddressHasNoEntry", Which::kAddress, "No.Such.Host", 0, false, "", 1,
     "1 - WSA Error 1 Host: No.Such.Host\n", {"Startup", "GetHostByName", "Cleanup"}},
    {"NameHasNoEntry", Which::kName, "10.0.0.1", 0, false, "", 2,
     "2 - WSA Error 2 Host: 10.0.0.1\n", {"Startup", "GetHostByAddr", "Cleanup"}},
    {"NameOf100BytesIsRefused", Which::kName, "10.0.0.1", 0, true, k100Bytes, 0,
     "3 - WSA Error 0 Host: 10.0.0.1\n", {"Startup", "GetHostByAddr", "Cleanup"}},
    {"LongNameReportsAStaleErrorNumber", Which::kName, "10.0.0.1", 0, true,
     std::string(300, 'n'), 11004,
     "3 - WSA Error 11004 Host: 10.0.0.1\n", {"Startup", "GetHostByAddr", "Cleanup"}},
    {"NegativeErrorNumberAsItComes", Which::kAddress, "h", 0, false, "", -1,
     "1 - WSA Error -1 Host: h\n", {"Startup", "GetHostByName", "Cleanup"}},
    {"ArgumentIsDataNotAFormat", Which::kAddress, "100%s%d%n %%", 0, false, "", 1,
     "1 - WSA Error 1 Host: 100%s%d%n %%\n", {"Startup", "GetHostByName", "Cleanup"}},
};
// clang-format on

// An entry that has no IPv4 address to give answers no forward lookup, however a
// name-service module came to return it; the error number is reported as it stands.
TEST_F(LookupTest, LookupAddressRefusesAnEntryWithoutAFirstIPv4Address) {
  // Each case breaks at least one of the two conditions for a first address, family 2 and length
  // 4, or leaves the list empty.
  struct OddEntry {
    const char* title;
    int family;
    int length;
    std::vector<unsigned char> addresses;
  };
  // One whole 16-byte address. The same bytes are used once with family 10 and once with family 2,
  // so in the second case the length alone causes the refusal.
  const std::vector<unsigned char> v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                                         0,    0,    0,    0,    0, 0, 0, 1};
  // clang-format off
  const OddEntry cases[] = {
      {"an empty address list", 2, 4, {}},
      {"an IPv6 entry", 10, 16, v6},
      {"an IPv6 family with 4-byte addresses", 10, 4, {192, 0, 2, 7}},
      {"1-byte addresses", 2, 1, {192, 0, 2, 7}},
      {"16-byte addresses in the IPv4 family", 2, 16, v6},
  };
  // clang-format on
  for (const OddEntry& c : cases) {
    // Clears the calls of the previous case, which would otherwise pile up and break the
    // comparison below. The fixture's sockets_ refers to this same object.
    fake::Sockets& sockets = fake::ResetSockets();
    sockets.address_family = c.family;
    sockets.address_length = c.length;
    sockets.addresses = c.addresses;
    // With no error set the lookup must still fail, and the line then carries the number 0.
    sockets.last_error = 0;

    const Outcome outcome = Capture([] { return LookupAddress("odd.host"); });

    EXPECT_EQ(outcome.answer, "") << c.title;
    EXPECT_EQ(outcome.printed, "1 - WSA Error 0 Host: odd.host\n") << c.title;
    EXPECT_EQ(sockets.calls, (Calls{"Startup", "GetHostByName", "Cleanup"})) << c.title;
  }
}

INSTANTIATE_TEST_SUITE_P(Lookups, LookupFailureTest, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                           // Names each case by its title instead of its index, so reordering the
                           // table does not rename the tests.
                           return info.param.title;
                         });

}  // namespace
}  // namespace trelvan
