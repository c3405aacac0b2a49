// The sandbox table's rows made into the case table's: each typed row below against the
// words its case was written with in the case table's own form, word for word (in any
// order), and the values the table does not know refused.
#include "tests/e2e/tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace e2e {
namespace {

// Splits at runs of whitespace, so blank text gives no words. Sorting drops the order but keeps
// duplicates: a directive that the expansion adds twice does not equal one written once.
std::vector<std::string> SortedWords(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  std::sort(words.begin(), words.end());
  return words;
}

// Splits at every tab and keeps empty fields, so n tabs give n + 1 columns. Even a row without a
// tab gives one, which ExpandSandboxRow relies on when it names the row in its error for a wrong
// count.
std::vector<std::string> Columns(const std::string& row) {
  std::vector<std::string> columns;
  std::string::size_type start = 0;
  for (std::string::size_type tab; (tab = row.find('\t', start)) != std::string::npos;) {
    columns.push_back(row.substr(start, tab - start));
    start = tab + 1;
  }
  // The last column has no tab after it, so the loop leaves it over; it is added even when empty.
  columns.push_back(row.substr(start));
  return columns;
}

// One row may expand to several cases; `name` picks the one whose words are compared with `env`.
struct ExpansionCase {
  const char* row;  // a sandbox table row, tabs between its columns
  const char* name;
  const char* env;  // the words its case must have
};

// clang-format off
const ExpansionCase kExpansions[] = {
    {"sandbox_on\tnobody\tlandlock=1..10\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-", "sandbox_on_landlock_2",
     "needs=landlock6 user=nobody preload={NSSDIR}/libtrelvan_landlock_standin.so TRELVAN_LANDLOCK_STANDIN=2 stdout=tty LD_LIBRARY_PATH={NSSDIR} TRELVAN_PROBE_FOLDER={FOLDER} TRELVAN_PROBE_ABSTRACT={ABSTRACT}"},
    {"sandbox_on\tnobody\tlandlock=1..10\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-", "sandbox_on_landlock_9",
     "needs=landlock9 user=nobody preload={NSSDIR}/libtrelvan_landlock_standin.so TRELVAN_LANDLOCK_STANDIN=9 stdout=tty LD_LIBRARY_PATH={NSSDIR} TRELVAN_PROBE_FOLDER={FOLDER} TRELVAN_PROBE_ABSTRACT={ABSTRACT}"},
    {"sandbox_as\troot:0,4,42|daemon\tlandlock=none|disabled|refusing\t-\t65534|kept\t-\t-\t-\t-\t-\t-\t-\t-", "sandbox_as_root_landlock_none",
     "needs=sandbox preload={NSSDIR}/libtrelvan_landlock_standin.so TRELVAN_LANDLOCK_STANDIN=none TRELVAN_PROBE_LANDLOCK=0 stdout=tty groups=0,4,42 TRELVAN_PROBE_FROM_ROOT=1 TRELVAN_PROBE_IDS=65534:65534 TRELVAN_PROBE_GROUP_COUNT=0 LD_LIBRARY_PATH={NSSDIR} TRELVAN_PROBE_FOLDER={FOLDER} TRELVAN_PROBE_ABSTRACT={ABSTRACT}"},
    {"sandbox_as\troot:0,4,42|daemon\tlandlock=none|disabled|refusing\t-\t65534|kept\t-\t-\t-\t-\t-\t-\t-\t-", "sandbox_as_daemon_landlock_refusing",
     "needs=sandbox user=daemon preload={NSSDIR}/libtrelvan_landlock_standin.so TRELVAN_LANDLOCK_STANDIN=refusing TRELVAN_PROBE_LANDLOCK=0 stdout=tty TRELVAN_PROBE_IDS=1:1 TRELVAN_PROBE_GROUP_COUNT=0 LD_LIBRARY_PATH={NSSDIR} TRELVAN_PROBE_FOLDER={FOLDER} TRELVAN_PROBE_ABSTRACT={ABSTRACT}"},
    {"reach_a_file_beside_the_hostaliases_file\tdaemon\tlandlock\tfiles,dns\tkept\trefused+env\trefused\trefused\t53\t53\tHOSTALIASES={FOLDER}/aliases\t-\t-", "reach_a_file_beside_the_hostaliases_file",
     "needs=landlock user=daemon hosts=files,dns preload={NSSDIR}/libnss_trelvanprobe.so.2 HOSTALIASES={FOLDER}/aliases stdout=tty TRELVAN_PROBE_READS=refused TRELVAN_PROBE_UNIX=refused TRELVAN_PROBE_NETLINK=refused TRELVAN_PROBE_TCP=53 TRELVAN_PROBE_UDP=53 TRELVAN_PROBE_IDS=1:1 TRELVAN_PROBE_GROUP_COUNT=0 TRELVAN_PROBE_READABLE={FOLDER}/aliases TRELVAN_PROBE_FOLDER={FOLDER} TRELVAN_PROBE_ABSTRACT={ABSTRACT} TRELVAN_PROBE_SOCKET={SOCKET}"},
};
// clang-format on

TEST(SandboxTable, ARowStandsForTheCasesItWasWrittenAs) {
  for (const ExpansionCase& c : kExpansions) {
    const std::vector<TableRow> rows = ExpandSandboxRow(Columns(c.row));
    // Names tell a row's cases apart because the expansion appends a label for each column with
    // alternatives: kernel landlock=2 out of 1..10 gives sandbox_on_landlock_2.
    const auto found = std::find_if(rows.begin(), rows.end(),
                                    [&c](const TableRow& row) { return row.name == c.name; });
    // An ASSERT, since `found` is dereferenced below; a missing name ends the test, and the
    // remaining expansions are not checked.
    ASSERT_NE(found, rows.end()) << c.name;
    EXPECT_EQ(found->group, "ns/posix") << c.name;
    EXPECT_EQ(found->args, "probe.sandbox.test") << c.name;
    // A backslash and an n, two characters, not a newline: the table's escaped form.
    EXPECT_EQ(found->expected, "192.0.2.80\\n") << c.name;
    EXPECT_EQ(found->status, "0") << c.name;
    // The 1:1 expected for daemon is looked up with getpwnam during expansion, so these rows match
    // only where the user database gives daemon uid 1 and gid 1.
    EXPECT_EQ(SortedWords(found->env), SortedWords(c.env)) << c.name;
  }
}

TEST(SandboxTable, ARangeAndAlternativesMakeACaseEach) {
  // Both ends of 1..10 count: ten kernels for one user. The rows are taken by position, so
  // reordering kExpansions changes what is counted here.
  EXPECT_EQ(ExpandSandboxRow(Columns(kExpansions[0].row)).size(), 10U);
  // Two users times three kernels. The two ids pair up with the users instead of multiplying, or
  // there would be 12.
  EXPECT_EQ(ExpandSandboxRow(Columns(kExpansions[2].row)).size(), 6U);
}

TEST(SandboxTable, AValueTheTableDoesNotKnowIsRefused) {
  // clang-format off
  const char* const kRows[] = {
      "bad_kernel\tnobody\tlandlock=11\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-",
      "bad_kernel_zero\tnobody\tlandlock=07\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-",
      "bad_unix\tdaemon\tlandlock\tfiles,dns\t-\t-\tsome\t-\t-\t-\t-\t-\t-",
      "bad_udp\tdaemon\tlandlock\tfiles,dns\t-\t-\t-\t-\t-\t54\t-\t-\t-",
      "probe_column_without_probe\tdaemon\tlandlock\t-\t-\trefused\t-\t-\t-\t-\t-\tlocalhost\t127.0.0.1\\n",
      "too_few_columns\tdaemon\tlandlock",
  };
  // clang-format on
  for (const char* row : kRows) {
    EXPECT_THROW(ExpandSandboxRow(Columns(row)), std::runtime_error) << row;
  }
}

}  // namespace
}  // namespace e2e
