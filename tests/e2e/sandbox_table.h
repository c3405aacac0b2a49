// The sandbox table (tests/e2e/sandbox_cases.txt): a row of typed columns made into the
// rows of the case table's own form (tests/e2e/cases.txt), one for each combination of
// its alternatives, whose words the runner then reads as it reads any row's.
#ifndef TRELVAN_TESTS_E2E_SANDBOX_TABLE_H_
#define TRELVAN_TESTS_E2E_SANDBOX_TABLE_H_

#include <string>
#include <vector>

namespace e2e {

// A row of the case table: its six columns, as written there.
struct TableRow {
  std::string name;
  std::string group;
  std::string env;  // the environment and the directives of the setup, as words
  std::string args;
  std::string expected;
  std::string status;
};

// The columns of a sandbox row, in the table's order.
constexpr std::size_t kSandboxColumns = 11;

// The rows that the sandbox row `columns` stands for. Throws std::runtime_error, naming
// the row, where a column holds a value the table does not know.
std::vector<TableRow> ExpandSandboxRow(const std::vector<std::string>& columns);

}  // namespace e2e

#endif  // TRELVAN_TESTS_E2E_SANDBOX_TABLE_H_
