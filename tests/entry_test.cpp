/*
 * Drives RunCommand as a process would be started and checks its exit status and exact standard
 * output. The sockets layer is a fake: a test sets the answers first, runs the entry through
 * RunWith, then reads back the recorded calls and arguments. The answer to parsing the argument
 * decides the path, since a parsed address leads to the reverse lookup and anything else to the
 * forward one. Failed lookups still exit with kExitOk, so the printed text is what tells them
 * apart.
 */
#include "cli/command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/expected_usage.h"
#include "tests/fake_sockets.h"
#include "tests/test_locale.h"

namespace trelvan {
namespace {

struct EntryRun {
  int status;
  std::string printed;
};

// Runs the entry on an argument vector; an empty vector is a process started with none.
EntryRun RunWith(std::vector<std::string> args) {
  // The pointers refer to the strings in args, which is taken by value so that they stay writable
  // and alive through the call. With an empty vector, argc is 0 and argv[0] is the null
  // terminator.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  const int status = RunCommand(static_cast<int>(args.size()), argv.data());
  return {status, testing::internal::GetCapturedStdout()};
}

TEST(IsHelpRequest, OnlyASwitchAtTheVeryStartCounts) {
  struct Case {
    const char* argument;
    bool help;
  };
  // The two-character switches match as prefixes, so "/?/?" counts, while "--help" must match
  // whole and in lower case, so "--help=x" does not.
  const Case cases[] = {
      {"-?", true},       {"/?", true},        {"-?anything", true}, {"/?/?", true},
      {"/?\xff", true},   {"", false},         {"-", false},         {"/", false},
      {"?", false},       {"x-?", false},      {" /?", false},       {"--?", false},
      {"\\?", false},     {"\x81-?", false},   {"-h", false},        {"/h", false},
      {"--help", true},   {"--help=x", false}, {"--HELP", false},    {"-help", false},
      {" --help", false}, {"--hel", false},    {"--version", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsHelpRequest(c.argument), c.help) << '"' << c.argument << '"';
  }
}

class EntryTest : public testing::Test {
 protected:
  void SetUp() override { testing_locale::UseCLocale(); }
  // GoogleTest builds a new fixture for each test, so this initialiser gives each one default
  // answers and an empty call record.
  fake::Sockets& sockets_ = fake::ResetSockets();
};

TEST(Usage, TheConfiguredVersionAndYearLookRight) {
  EXPECT_EQ(expected::UsageConfigurationProblem(), "");
}

TEST_F(EntryTest, UsageForNoArgumentAndForAHelpSwitchWithoutTouchingTheSockets) {
  const std::string usage = expected::UsageText() + "\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"trelvan"}, {"trelvan", "-?"}, {"trelvan", "/?x", "host"}, {"trelvan", "--help"}}) {
    const EntryRun run = RunWith(args);
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_EQ(run.printed, usage);
  }
  // Nothing resets the fake inside the loop, so this one check covers all four runs.
  EXPECT_TRUE(sockets_.calls.empty());
}

TEST_F(EntryTest, VersionLineForExactlyTheVersionSwitch) {
  EXPECT_EQ(RunWith({"trelvan", "--version"}).printed,
            std::string("trelvan ") + TRELVAN_TEST_VERSION + "\n");
  EXPECT_EQ(RunWith({"trelvan", "--version", "host"}).printed,
            std::string("trelvan ") + TRELVAN_TEST_VERSION + "\n");
  EXPECT_TRUE(sockets_.calls.empty());
  // Anything else that begins with "-" is a name, as before.
  for (const char* name : {"--versions", "-V", "--Version"}) {
    // The default parsed address is kNoAddress, which sends the name to the forward lookup; the
    // default last_error gives the 0 in the line.
    fake::ResetSockets().has_entry = false;
    EXPECT_EQ(RunWith({"trelvan", name}).printed,
              std::string("1 - WSA Error 0 Host: ") + name + "\n\n");
  }
}

TEST_F(EntryTest, AnAddressGoesToLookupNameAndANameToLookupAddress) {
  sockets_.official_name = "host.example";
  sockets_.parsed_address = 0x0100007f;
  EXPECT_EQ(RunWith({"trelvan", "127.1"}).printed, "HOST.EXAMPLE\n");
  // A lookup records three calls, with the resolver's in the middle, hence index 1.
  EXPECT_EQ(sockets_.calls[1], "GetHostByAddr");

  fake::ResetSockets();
  EXPECT_EQ(RunWith({"trelvan", "Host.Example", "-?"}).printed, "192.0.2.7\n");
  EXPECT_EQ(sockets_.calls[1], "GetHostByName");
  EXPECT_EQ(sockets_.asked_name, "Host.Example");
}

TEST_F(EntryTest, ArgumentCountOfZeroLooksUpEmptyText) {
  const EntryRun run = RunWith({});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(sockets_.parsed_text, "");
  EXPECT_EQ(sockets_.asked_name, "");
  EXPECT_EQ(run.printed, "192.0.2.7\n");
}

TEST_F(EntryTest, AFailedLookupShowsItsLineThenAnEmptyLineAndStillExitsZero) {
  sockets_.has_entry = false;
  sockets_.last_error = 1;
  const EntryRun run = RunWith({"trelvan", "No.Such.Host"});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.printed, "1 - WSA Error 1 Host: No.Such.Host\n\n");
}

TEST_F(EntryTest, ForwardLookupAsksForTheArgumentExactlyAsGiven) {
  sockets_.has_entry = false;
  sockets_.last_error = 1;
  const EntryRun run = RunWith({"trelvan", " Host.Example\t "});
  EXPECT_EQ(sockets_.asked_name, " Host.Example\t ");
  // Of the two spaces after "Host:", one belongs to the line's format and the other to the
  // argument.
  EXPECT_EQ(run.printed, "1 - WSA Error 1 Host:  Host.Example\t \n\n");
}

// Only failure codes are caught; anything else (memory exhausted, say) ends the process
// through the runtime's termination, before the final write.
TEST_F(EntryTest, AnExceptionOtherThanAFailureCodeEndsTheProcessAbnormally) {
  // This style runs the binary afresh for the child instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // As from main: an exception that leaves the entry ends in the runtime's termination.
  // Not through RunWith: the child would leave its captured-output file behind.
  const auto run_out_of_memory = []() noexcept {
    fake::ResetSockets().throw_out_of_memory = true;
    std::string program = "trelvan";
    std::string name = "some.host";
    char* argv[] = {program.data(), name.data(), nullptr};
    RunCommand(2, argv);
  };
  // The empty pattern accepts any error output, so only the abnormal end is checked.
  EXPECT_DEATH(run_out_of_memory(), "");
}

}  // namespace
}  // namespace trelvan
